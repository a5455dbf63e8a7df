#include "zorv/cache/manager.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorv/cache/backends/memory_backend.h"

namespace zorv::cache {
namespace {

// A memory backend whose writes can be made to fail.
class Flaky final : public Cache {
 public:
  bool failing = false;
  Result<std::optional<std::string>> get(std::string_view k) override { return inner.get(k); }
  Status set(std::string_view k, std::string_view v, std::optional<std::uint64_t> ttl) override {
    if (failing) return fail(Error::other("Redis set error: refused"));
    return inner.set(k, v, ttl);
  }
  Result<bool> remove(std::string_view k) override {
    if (failing) return fail(Error::other("Redis delete error: refused"));
    return inner.remove(k);
  }
  Status clear() override {
    if (failing) return fail(Error::other("Redis clear error: refused"));
    return inner.clear();
  }
  CacheStats stats() override { return inner.stats(); }
  Result<std::uint64_t> cleanup_expired() override { return inner.cleanup_expired(); }
  bool exists(std::string_view k) override { return inner.exists(k); }
  Result<std::vector<std::string>> keys() override { return inner.keys(); }
  MemoryBackend inner;
};

std::vector<CacheEvent> drain(rt::BroadcastReceiver<CacheEvent>& rx) {
  std::vector<CacheEvent> out;
  while (auto e = rx.try_recv()) out.push_back(*e);
  return out;
}

TEST(CacheManager, TextRoundTripsAndStoredForm) {
  struct Row {
    const char* name;
    std::string value;
    std::string stored;
  };
  const Row rows[] = {
      {"empty", "", R"("")"},
      {"quotes and backslash", R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"U+007F unchanged", "\x7f", "\"\x7f\""},
      {"non-ASCII unchanged", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"slash unchanged", "a/b", R"("a/b")"},
  };
  for (const auto& r : rows) {
    auto backend = MemoryBackend::create();
    CacheManager m(backend);
    ASSERT_TRUE(m.set("k", r.value, std::nullopt)) << r.name;
    EXPECT_EQ(backend->get("k").value(), std::optional<std::string>(r.stored)) << r.name;
    EXPECT_EQ(m.get("k").value(), std::optional<std::string>(r.value)) << r.name;
  }
}

TEST(CacheManager, StoredTextThatIsNotOneJsonStringFailsToDecode) {
  struct Row {
    const char* stored;
    const char* message;
  };
  const Row rows[] = {
      {"abc", "Deserialization error: expected value at line 1 column 1"},
      {"42", "Deserialization error: invalid type: integer, expected a string"},
      {"null", "Deserialization error: invalid type: null, expected a string"},
      {"\"a\" x", "Deserialization error: trailing characters at line 1 column 5"},
      {"", "Deserialization error: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& r : rows) {
    auto backend = MemoryBackend::create();
    CacheManager m(backend);
    ASSERT_TRUE(backend->set("k", r.stored, std::nullopt));
    auto got = m.get("k");
    ASSERT_FALSE(got) << r.stored;
    EXPECT_EQ(got.error().kind(), ErrorKind::Other);
    EXPECT_EQ(got.error().message().rfind("Deserialization error: ", 0), 0u) << got.error().message();
    EXPECT_EQ(got.error().message(), r.message) << r.stored;
    EXPECT_TRUE(backend->exists("k"));  // the entry stays
  }
  // White space around the string is allowed.
  auto backend = MemoryBackend::create();
  CacheManager m(backend);
  ASSERT_TRUE(backend->set("k", " \t\"ok\"\r\n", std::nullopt));
  EXPECT_EQ(m.get("k").value(), std::optional<std::string>("ok"));
}

TEST(CacheManager, EventsFollowTheirOperations) {
  auto backend = std::make_shared<Flaky>();
  CacheManager m(backend);
  auto rx = m.subscribe();
  EXPECT_EQ(m.get("never").value(), std::nullopt);
  ASSERT_TRUE(m.set("a", "1", std::nullopt));
  EXPECT_TRUE(m.remove("a").value());
  EXPECT_FALSE(m.remove("missing").value());
  ASSERT_TRUE(m.clear());
  EXPECT_EQ(drain(rx), (std::vector<CacheEvent>{CacheEvent::invalidate("a"), CacheEvent::invalidate("a"),
                                                CacheEvent::invalidate("missing"), CacheEvent::clear()}));
}

TEST(CacheManager, EventsAreSentEvenWhenTheBackendFails) {
  auto backend = std::make_shared<Flaky>();
  backend->failing = true;
  CacheManager m(backend);
  auto rx = m.subscribe();
  auto st = m.set("k", "v", 10);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Redis set error: refused");
  auto del = m.remove("k");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message(), "Redis delete error: refused");
  auto cl = m.clear();
  ASSERT_FALSE(cl);
  EXPECT_EQ(cl.error().message(), "Redis clear error: refused");
  EXPECT_EQ(drain(rx), (std::vector<CacheEvent>{CacheEvent::invalidate("k"), CacheEvent::invalidate("k"),
                                                CacheEvent::clear()}));
}

TEST(CacheManager, ASlowSubscriberKeepsTheNewest128AndNeverBlocks) {
  CacheManager m(MemoryBackend::create());
  auto slow = m.subscribe();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(m.set("k" + std::to_string(i), "v", std::nullopt));
  auto first = slow.try_recv();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, rt::ChannelError::Lagged);
  EXPECT_EQ(first.error().lagged, 72u);
  auto events = drain(slow);
  ASSERT_EQ(events.size(), 128u);
  EXPECT_EQ(events.front(), CacheEvent::invalidate("k72"));
  EXPECT_EQ(events.back(), CacheEvent::invalidate("k199"));
}

TEST(CacheManager, StatsExistsAndCleanupPassThrough) {
  auto backend = MemoryBackend::create();
  CacheManager m(backend);
  ASSERT_TRUE(m.set("live", "v", std::nullopt));
  ASSERT_TRUE(m.set("dead", "v", 0));
  EXPECT_TRUE(m.exists("live"));
  EXPECT_EQ(m.cleanup_expired().value(), 1u);
  ASSERT_TRUE(m.get("live"));
  EXPECT_EQ(m.stats().hits, 1u);
}

}  // namespace
}  // namespace zorv::cache
