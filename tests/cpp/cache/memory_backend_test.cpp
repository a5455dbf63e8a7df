#include "zorv/cache/backends/memory_backend.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zorv::cache {
namespace {

TEST(CachedValue, ExpiryTable) {
  const std::uint64_t now = now_unix_seconds();
  struct Row {
    const char* name;
    std::optional<std::uint64_t> expires_at;
    bool expired;
  };
  const Row rows[] = {
      {"expires now", now, true},
      {"expired a second ago", now - 1, true},
      {"one second ahead", now + 2, false},  // +2: the clock may tick between reads
      {"no expiry", std::nullopt, false},
  };
  for (const auto& r : rows) {
    CachedValue v{"x", r.expires_at, now};
    EXPECT_EQ(v.is_expired(), r.expired) << r.name;
  }
  EXPECT_TRUE(CachedValue::create("x", 0).is_expired());
  EXPECT_FALSE(CachedValue::create("x", std::nullopt).is_expired());
  EXPECT_FALSE(CachedValue::create("x", 60).is_expired());
}

TEST(CachedValue, CreateReadsTheClockOnceAndSaturates) {
  auto v = CachedValue::create("v", 10);
  ASSERT_TRUE(v.expires_at && v.last_accessed);
  EXPECT_EQ(*v.expires_at, *v.last_accessed + 10);
  auto huge = CachedValue::create("v", UINT64_MAX);
  EXPECT_EQ(huge.expires_at, UINT64_MAX);
  EXPECT_FALSE(huge.is_expired());
  auto d = CachedValue::make_default();
  EXPECT_EQ(d.value, "");
  EXPECT_FALSE(d.expires_at);
  EXPECT_TRUE(d.last_accessed);
}

TEST(MemoryBackend, TtlTable) {
  struct Row {
    const char* name;
    std::optional<std::uint64_t> ttl;
    bool live;
  };
  const Row rows[] = {
      {"ttl 0 is expired at once", 0, false},
      {"ttl 1 s is live", 1, true},
      {"no ttl never expires", std::nullopt, true},
      {"the largest ttl saturates", UINT64_MAX, true},
  };
  for (const auto& r : rows) {
    MemoryBackend cache;
    ASSERT_TRUE(cache.set("k", "v", r.ttl));
    auto got = cache.get("k");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->has_value(), r.live) << r.name;
    // An expired entry read by get is gone from the key list.
    EXPECT_EQ(cache.keys()->size(), r.live ? 1u : 0u) << r.name;
  }
}

TEST(MemoryBackend, HitsAndMissesAreCountedByGetOnly) {
  MemoryBackend cache;
  ASSERT_TRUE(cache.set("a", "1", std::nullopt));
  ASSERT_TRUE(cache.set("gone", "1", 0));
  EXPECT_EQ(cache.get("a").value(), std::optional<std::string>("1"));
  EXPECT_EQ(cache.get("missing").value(), std::nullopt);
  EXPECT_EQ(cache.get("gone").value(), std::nullopt);
  EXPECT_TRUE(cache.exists("a"));
  EXPECT_FALSE(cache.exists("missing"));
  auto s = cache.stats();
  EXPECT_EQ(s.hits, 1u);
  EXPECT_EQ(s.misses, 2u);
  EXPECT_EQ(s.entries, 0u);
  EXPECT_EQ(s.avg_hit_rate, 0.0);
  EXPECT_EQ(s.hit_count, 0u);
  ASSERT_TRUE(cache.clear());
  EXPECT_EQ(cache.stats().hits, 1u);
  EXPECT_EQ(cache.stats().misses, 2u);
}

TEST(MemoryBackend, ReadsLeaveLastAccessedAlone) {
  MemoryBackend cache;
  ASSERT_TRUE(cache.set("k", "v", std::nullopt));
  auto before = cache.peek("k");
  ASSERT_TRUE(cache.get("k"));
  EXPECT_EQ(cache.peek("k")->last_accessed, before->last_accessed);
}

TEST(MemoryBackend, ExpiredEntriesStayUntilTouchedByAnOperation) {
  MemoryBackend cache;
  ASSERT_TRUE(cache.set("e", "v", 0));
  EXPECT_EQ(cache.keys()->size(), 1u);
  EXPECT_FALSE(cache.exists("e"));  // removes it, counts nothing
  EXPECT_EQ(cache.keys()->size(), 0u);
  EXPECT_EQ(cache.stats().misses, 0u);

  ASSERT_TRUE(cache.set("e", "v", 0));
  EXPECT_TRUE(cache.remove("e").value());  // expired but still stored
  EXPECT_FALSE(cache.remove("e").value());
}

TEST(MemoryBackend, OverwriteWithoutTtlRemovesTheExpiry) {
  MemoryBackend cache;
  ASSERT_TRUE(cache.set("k", "old", 0));
  ASSERT_TRUE(cache.set("k", "new", std::nullopt));
  EXPECT_EQ(cache.get("k").value(), std::optional<std::string>("new"));
  EXPECT_FALSE(cache.peek("k")->expires_at);
}

TEST(MemoryBackend, CleanupExpiredCountsWhatItRemoved) {
  MemoryBackend cache;
  for (auto k : {"e1", "e2", "e3"}) ASSERT_TRUE(cache.set(k, "v", 0));
  for (auto k : {"l1", "l2"}) ASSERT_TRUE(cache.set(k, "v", 3600));
  EXPECT_EQ(cache.cleanup_expired().value(), 3u);
  EXPECT_EQ(cache.cleanup_expired().value(), 0u);
  EXPECT_TRUE(cache.exists("l1"));
  EXPECT_TRUE(cache.exists("l2"));
  EXPECT_EQ(cache.keys()->size(), 2u);
  EXPECT_EQ(MemoryBackend().cleanup_expired().value(), 0u);
}

TEST(MemoryBackend, InvalidatePatternTable) {
  struct Row {
    const char* pattern;
    std::vector<std::string> survivors;  // sorted
    std::uint64_t removed;
  };
  const Row rows[] = {
      {"", {}, 4},
      {"user", {"session:9"}, 3},
      {"^user:", {"olduser", "session:9"}, 2},
      {"^session:\\d+$", {"olduser", "user:1", "user:2"}, 1},
  };
  for (const auto& r : rows) {
    MemoryBackend cache;
    for (auto k : {"user:1", "user:2", "olduser", "session:9"}) ASSERT_TRUE(cache.set(k, "v", std::nullopt));
    EXPECT_EQ(cache.invalidate_pattern(r.pattern).value(), r.removed) << r.pattern;
    auto left = cache.keys().value();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, r.survivors) << r.pattern;
  }
}

TEST(MemoryBackend, InvalidPatternFailsAndRemovesNothing) {
  MemoryBackend empty;
  auto r = empty.invalidate_pattern("(");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Other);
  EXPECT_EQ(r.error().message(), "Invalid pattern: missing ): (");

  MemoryBackend cache;
  ASSERT_TRUE(cache.set("a", "v", std::nullopt));
  EXPECT_FALSE(cache.invalidate_pattern("a("));
  EXPECT_TRUE(cache.exists("a"));
}

// Run by the test below in a child process in which libre2 cannot load.
TEST(MemoryBackend, DISABLED_PatternWithoutLibre2InChild) {
  MemoryBackend cache;
  ASSERT_TRUE(cache.set("a", "v", std::nullopt));
  auto r = cache.invalidate_pattern("a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Other);
  EXPECT_TRUE(r.error().message().starts_with("libre2 is not available: ")) << r.error().message();
  EXPECT_TRUE(cache.exists("a"));
}

TEST(MemoryBackend, PatternWithoutLibre2IsAnError) {
  // An empty file of libre2's name first on LD_LIBRARY_PATH: the loader
  // finds it before the system's copy and refuses it.
  const auto dir = std::filesystem::temp_directory_path() / ("zorv-no-re2-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "libre2.so.9"); }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string library_path = "LD_LIBRARY_PATH=" + dir.string();
  std::string filter = "--gtest_filter=MemoryBackend.DISABLED_PatternWithoutLibre2InChild";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), disabled.data(), nullptr};
  char* envp[] = {library_path.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp), 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MemoryBackend, ManyKeyOperations) {
  MemoryBackend cache;
  EXPECT_TRUE(cache.get_many({}).value().empty());
  EXPECT_EQ(cache.delete_many({}).value(), 0u);
  ASSERT_TRUE(cache.set_many({{"a", "1"}, {"b", "2"}}, std::nullopt));
  auto got = cache.get_many({"a", "x", "b"}).value();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::optional<std::string>("1"));
  EXPECT_EQ(got[1], std::nullopt);
  EXPECT_EQ(got[2], std::optional<std::string>("2"));
  EXPECT_EQ(cache.exists_many({"a", "x"}), (std::vector<bool>{true, false}));
  EXPECT_EQ(cache.delete_many({"a", "a", "x"}).value(), 1u);
}

// A backend whose set fails on a chosen call: set_many stops there.
class FailingSet final : public Cache {
 public:
  explicit FailingSet(int fail_at) : fail_at_(fail_at) {}
  Result<std::optional<std::string>> get(std::string_view k) override { return inner_.get(k); }
  Status set(std::string_view k, std::string_view v, std::optional<std::uint64_t> ttl) override {
    if (++calls_ == fail_at_) return fail(Error::other("Redis set error: refused"));
    return inner_.set(k, v, ttl);
  }
  Result<bool> remove(std::string_view k) override { return inner_.remove(k); }
  Status clear() override { return inner_.clear(); }
  CacheStats stats() override { return inner_.stats(); }
  Result<std::uint64_t> cleanup_expired() override { return inner_.cleanup_expired(); }
  bool exists(std::string_view k) override { return inner_.exists(k); }
  Result<std::vector<std::string>> keys() override { return inner_.keys(); }

 private:
  MemoryBackend inner_;
  int fail_at_;
  int calls_ = 0;
};

TEST(CacheInterface, SetManyStopsAtTheFirstFailure) {
  FailingSet cache(3);
  auto st = cache.set_many({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, 60);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Redis set error: refused");
  EXPECT_TRUE(cache.exists("a"));
  EXPECT_TRUE(cache.exists("b"));
  EXPECT_FALSE(cache.exists("c"));
  EXPECT_FALSE(cache.exists("d"));
}

// Writers keep replacing expired entries with fresh ones while readers race
// to remove the expired ones: a fresh value must never be taken out.
TEST(MemoryBackend, ExpiryRemovalNeverLosesAFreshValue) {
  MemoryBackend cache;
  constexpr int kThreads = 8;
  constexpr int kRounds = 4000;
  std::atomic<int> lost{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string key = "k" + std::to_string(i % 16);
        if (t % 2 == 0) {
          // Expired, then fresh: the fresh one must survive the readers.
          (void)cache.set(key + ":" + std::to_string(t), "old", 0);
          (void)cache.set(key + ":" + std::to_string(t), "fresh", std::nullopt);
          if (!cache.exists(key + ":" + std::to_string(t))) lost.fetch_add(1);
        } else {
          for (int w = 0; w < kThreads; w += 2) {
            (void)cache.get(key + ":" + std::to_string(w));
            (void)cache.exists(key + ":" + std::to_string(w));
          }
          if (i % 64 == 0) (void)cache.cleanup_expired();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(lost.load(), 0);
  for (int t = 0; t < kThreads; t += 2)
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(cache.get("k" + std::to_string(i) + ":" + std::to_string(t)).value(),
                std::optional<std::string>("fresh"));
}

}  // namespace
}  // namespace zorv::cache
