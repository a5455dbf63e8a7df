#include "zorv/clients/lazy_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "zorv/clients/rabbitmq_library.h"

namespace {

using zorv::clients::LazyLibrary;

struct LibcApi {
  std::size_t (*strlen)(const char*);
  int (*abs)(int);
};

TEST(LazyLibrary, ResolvesEveryFunctionOnce) {
  static int inits;
  inits = 0;  // also when the test is repeated in one process
  const LazyLibrary<LibcApi> lib("libc", {"libzorv-missing-for-test.so.1", "libc.so.6"},
                                 {ZORV_LAZY_SYMBOL(LibcApi, strlen, "strlen"), ZORV_LAZY_SYMBOL(LibcApi, abs, "abs")},
                                 [](const LibcApi&) {
                                   ++inits;
                                   return std::string();
                                 });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      auto api = lib.get();
      ASSERT_TRUE(api) << api.error();
      EXPECT_EQ((*api)->strlen("abcd"), 4u);
      EXPECT_EQ((*api)->abs(-3), 3);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(inits, 1);
}

TEST(LazyLibrary, FailuresNameTheLibraryAndStay) {
  struct Row {
    const char* file;
    const char* symbol;
    std::string expected_start;
  };
  const Row rows[] = {
      {"libzorv-missing-for-test.so.1", "strlen",
       "libmissing is not available: libzorv-missing-for-test.so.1: cannot open shared object file"},
      {"libc.so.6", "zorv_no_such_function", "libmissing is not available: function zorv_no_such_function is missing"},
  };
  for (const Row& row : rows) {
    struct OneApi {
      void* (*fn)();
    };
    const LazyLibrary<OneApi> lib("libmissing", {row.file}, {ZORV_LAZY_SYMBOL(OneApi, fn, row.symbol)});
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto api = lib.get();
      ASSERT_FALSE(api);
      EXPECT_EQ(api.error().substr(0, row.expected_start.size()), row.expected_start);
    }
  }
}

TEST(LazyLibrary, InitFailureMakesTheLibraryUnavailable) {
  const LazyLibrary<LibcApi> lib("libc", {"libc.so.6"}, {ZORV_LAZY_SYMBOL(LibcApi, strlen, "strlen")},
                                 [](const LibcApi&) { return std::string("libc could not be initialised"); });
  auto api = lib.get();
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error(), "libc could not be initialised");
}

TEST(RabbitmqLibrary, OpensTheInstalledLibrary) {
  auto lib = zorv::clients::rabbitmq_library();
  EXPECT_TRUE(lib) << lib.error();
}

}  // namespace
