#include "zorv/queue/backends/memory_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace zorv::queue;

namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file a queue holding `messages` (front first) is mirrored to.
std::string array_of(const std::vector<QueueMessage>& messages) {
  std::string text = "[";
  for (const auto& m : messages) {
    if (text.size() > 1) text += ',';
    text += *message_to_json(m);
  }
  return text + "]";
}

std::filesystem::path temp_dir() {
  auto d = std::filesystem::temp_directory_path() / ("zorv-mq-" + QueueMessage::create({}).id);
  std::filesystem::create_directories(d);
  return d;
}

}  // namespace

TEST(MemoryQueue, HandsOutEachMessageOnceInOrder) {
  MemoryQueueBackend b("q");
  auto p = *b.create_producer("q");
  auto c = *b.create_consumer("c1");
  auto a = QueueMessage::create_from_text("A");
  auto bm = QueueMessage::create_from_text("B");
  ASSERT_TRUE(p->send(a));
  ASSERT_TRUE(p->send(bm));
  EXPECT_EQ((*c->receive())->id, a.id);
  EXPECT_EQ((*c->receive())->id, bm.id);
  EXPECT_FALSE(c->receive()->has_value());
}

TEST(MemoryQueue, AckDropsAndNackRequeuesThenDeadLetters) {
  MemoryQueueBackend b("q");
  auto p = *b.create_producer("");
  auto c = *b.create_consumer("c");
  auto m = QueueMessage::create_from_text("x");
  m.max_retries = 2;
  ASSERT_TRUE(p->send(m));

  for (std::uint32_t expected = 0; expected <= 2; ++expected) {
    auto got = *c->receive();
    ASSERT_TRUE(got.has_value()) << expected;
    EXPECT_EQ(got->retry_count, expected);
    ASSERT_TRUE(c->nack(m.id));
  }
  // The third rejection passes max_retries 2: dead-lettered, not re-queued.
  EXPECT_FALSE(c->receive()->has_value());
  auto dead = b.dead_letters();
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].id, m.id);
  EXPECT_EQ(dead[0].retry_count, 3u);

  auto n = QueueMessage::create_from_text("y");
  ASSERT_TRUE(p->send(n));
  ASSERT_TRUE(c->receive()->has_value());
  ASSERT_TRUE(c->ack(n.id));
  ASSERT_TRUE(c->nack(n.id));  // already settled: nothing to put back
  EXPECT_FALSE(c->receive()->has_value());
  ASSERT_TRUE(c->nack("unknown"));
}

TEST(MemoryQueue, PauseIsPerConsumer) {
  MemoryQueueBackend b("q");
  auto p = *b.create_producer("");
  auto c1 = *b.create_consumer("a");
  auto c2 = *b.create_consumer("b");
  ASSERT_TRUE(p->send(QueueMessage::create_from_text("1")));
  ASSERT_TRUE(p->send(QueueMessage::create_from_text("2")));
  ASSERT_TRUE(c1->pause());
  EXPECT_FALSE(c1->receive()->has_value());
  auto from2 = *c2->receive();
  ASSERT_TRUE(from2.has_value());
  EXPECT_EQ(from2->payload, std::vector<std::uint8_t>{'1'});
  ASSERT_TRUE(c1->resume());
  auto from1 = *c1->receive();
  ASSERT_TRUE(from1.has_value());
  EXPECT_EQ(from1->payload, std::vector<std::uint8_t>{'2'});
}

TEST(MemoryQueue, StatsAndPurge) {
  MemoryQueueBackend b("orders");
  auto p = *b.create_producer("");
  auto c = *b.create_consumer("c");
  ASSERT_TRUE(p->send_batch({QueueMessage::create({1}), QueueMessage::create({2})}));
  auto s = *b.get_stats("other");
  EXPECT_EQ(s, (QueueStats{"orders", 2, 0, 0, 0, 1}));
  ASSERT_TRUE(c->receive());
  s = *b.get_stats("");
  EXPECT_EQ(s.message_count, 1u);
  EXPECT_EQ(s.consumer_count, 1u);
  ASSERT_TRUE(b.purge_queue(""));
  s = *b.get_stats("");
  EXPECT_EQ(s.message_count, 0u);
  EXPECT_EQ(s.consumer_count, 0u);
  ASSERT_TRUE(p->send(QueueMessage::create({3})));
  EXPECT_TRUE(c->receive()->has_value());
}

TEST(MemoryQueue, BatchHelpers) {
  MemoryQueueBackend b("q");
  auto p = *b.create_producer("");
  auto c = *b.create_consumer("c");
  std::vector<QueueMessage> list = {QueueMessage::create({1})};
  ASSERT_TRUE(p->send_each(list));
  ASSERT_TRUE(p->send_each(list));  // copies were sent; the list is intact
  auto batch = *c->receive_batch(3);
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_TRUE(batch[0].has_value());
  EXPECT_TRUE(batch[1].has_value());
  EXPECT_FALSE(batch[2].has_value());
  EXPECT_TRUE(c->receive_batch(0)->empty());
  EXPECT_TRUE(c->ack_batch({}));
}

TEST(MemoryQueue, PersistenceFileMirrorsWaitingMessagesAndIsRemovedOnPurge) {
  auto dir = temp_dir();
  auto file = dir / "queue.json";
  MemoryQueueBackend b("q", file);
  auto p = *b.create_producer("");
  auto c = *b.create_consumer("c");
  auto a = QueueMessage::create_from_text("A");
  auto bm = QueueMessage::create_from_text("B");
  ASSERT_TRUE(p->send(a));
  ASSERT_TRUE(p->send(bm));
  EXPECT_EQ(read_file(file), "[" + *message_to_json(a) + "," + *message_to_json(bm) + "]");
  ASSERT_TRUE(c->receive());
  EXPECT_EQ(read_file(file), "[" + *message_to_json(bm) + "]");
  // Only the target remains: no temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);
  ASSERT_TRUE(b.purge_queue(""));
  EXPECT_FALSE(std::filesystem::exists(file));
  MemoryQueueBackend again("q", file);
  EXPECT_EQ(again.get_stats("")->message_count, 0u);
  std::filesystem::remove_all(dir);
}

TEST(MemoryQueue, PersistenceIntoMissingDirectoryStillWorks) {
  MemoryQueueBackend b("q", std::filesystem::path("/nonexistent-zorv-dir/q.json"));
  auto p = *b.create_producer("");
  auto c = *b.create_consumer("c");
  ASSERT_TRUE(p->send(QueueMessage::create({7})));
  EXPECT_TRUE(c->receive()->has_value());
}

TEST(MemoryQueue, PersistenceDoesNotFollowAPlantedSymlink) {
  auto dir = temp_dir();
  auto victim = dir / "victim";
  { std::ofstream(victim) << "keep"; }
  auto file = dir / "q.json";
  std::filesystem::create_symlink(victim, file);
  MemoryQueueBackend b("q", file);
  ASSERT_TRUE((*b.create_producer(""))->send(QueueMessage::create({1})));
  // The link itself is replaced; its target is untouched.
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  std::filesystem::remove_all(dir);
}

TEST(MemoryQueue, PersistenceStaysExactThroughLongRunsOfChanges) {
  auto dir = temp_dir();
  auto file = dir / "queue.json";
  MemoryQueueBackend b("q", file);
  auto p = *b.create_producer("");
  auto c = *b.create_consumer("c");
  // Enough bytes that taking most of them from the front makes the kept
  // text drop its consumed part; nacked and batched messages join the back.
  std::vector<QueueMessage> waiting;
  for (int i = 0; i < 600; ++i) waiting.push_back(QueueMessage::create(std::vector<std::uint8_t>(100, i % 256)));
  ASSERT_TRUE(p->send_batch(waiting));
  EXPECT_EQ(read_file(file), array_of(waiting));
  for (int i = 0; i < 450; ++i) {
    auto got = *c->receive();
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->id, waiting.front().id);
    waiting.erase(waiting.begin());
    if (i % 100 == 0) {
      ASSERT_TRUE(c->nack(got->id));
      got->retry_count = 1;
      waiting.push_back(*got);
    }
  }
  EXPECT_EQ(read_file(file), array_of(waiting));
  while (!waiting.empty()) {
    ASSERT_TRUE(c->receive()->has_value());
    waiting.erase(waiting.begin());
  }
  EXPECT_EQ(read_file(file), "[]");
  ASSERT_TRUE(b.purge_queue(""));
  auto again = QueueMessage::create({9});
  ASSERT_TRUE(p->send(again));
  EXPECT_EQ(read_file(file), array_of({again}));
  std::filesystem::remove_all(dir);
}

TEST(MemoryQueue, PersistenceLeavesTheFileWhileAMessageHasNoJsonForm) {
  auto dir = temp_dir();
  auto file = dir / "queue.json";
  MemoryQueueBackend b("q", file);
  auto p = *b.create_producer("");
  auto c = *b.create_consumer("c");
  auto first = QueueMessage::create({1});
  ASSERT_TRUE(p->send(first));
  auto early = QueueMessage::create({2});
  early.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(-1));
  ASSERT_TRUE(p->send(early));
  auto last = QueueMessage::create({3});
  ASSERT_TRUE(p->send(last));
  EXPECT_EQ(read_file(file), array_of({first}));
  ASSERT_TRUE(c->receive());  // first
  EXPECT_EQ(read_file(file), array_of({first}));
  ASSERT_EQ((*c->receive())->id, early.id);
  EXPECT_EQ(read_file(file), array_of({last}));
  std::filesystem::remove_all(dir);
}

TEST(MemoryQueue, ConcurrentSendsReturnOnlyOnceTheFileHoldsThem) {
  auto dir = temp_dir();
  auto file = dir / "queue.json";
  MemoryQueueBackend b("q", file);
  constexpr int kThreads = 6, kEach = 25;
  std::vector<std::thread> senders;
  std::vector<std::string> missing(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      auto p = *b.create_producer("");
      for (int i = 0; i < kEach; ++i) {
        auto m = QueueMessage::create({static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)});
        (void)p->send(m);
        // Only sends run, so the file only grows: the message must be in it.
        if (read_file(file).find(m.id) == std::string::npos) missing[t] = m.id;
      }
    });
  }
  for (auto& s : senders) s.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(missing[t], "") << "thread " << t;
  const std::string text = read_file(file);
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), 3 * kThreads * kEach);  // message, headers, timestamp
  EXPECT_EQ(b.get_stats("")->message_count, static_cast<std::size_t>(kThreads * kEach));
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);
  std::filesystem::remove_all(dir);
}
