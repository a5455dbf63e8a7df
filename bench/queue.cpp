// Queues.
//
// redis_queue_round_trip_vs_hiredis: one send + receive + ack of a fresh
// message on the server of ZORV_TEST_REDIS_URL, against hiredis called
// directly with the same commands (RPUSH, BLMOVE, LREM) and the same JSON
// message written before and read after.
//
// memory_queue_persisted_send_10000_vs_10_pending: one send + receive + ack on
// a memory queue mirrored to a file, with 10,000 messages waiting (ours)
// against 10 waiting (anchor): a ratio near 1 means the cost of a change does
// not grow with the queue.
//
// disk_replace_10000_vs_10_pending_file is the reference for reading that
// row: the file replacement alone (write a temporary file, fsync, rename,
// fsync of the directory), with the bytes the queue wrote at 10,000 pending
// against those at 10. Every change of a persisted queue pays one; its ratio
// is what the disk allows.
//
// memory_queue_persisted_4_senders_vs_1_10000_pending: the same round trips
// from 4 threads on one queue (ours) against 1 thread (anchor), time per round
// trip of the total throughput: below 1 means concurrent changes share file
// replacements.
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "raw_redis.h"
#include <hiredis/hiredis.h>
#include <nlohmann/json.hpp>

#include "zorv/queue/backends/memory_backend.h"
#include "zorv/queue/backends/redis_backend.h"
#include "zorv/util/uuid.h"

using namespace zorv::queue;

namespace {

constexpr const char* kBody = R"({"order":42,"items":["a","b"]})";

void BM_RedisRoundTripZorv(benchmark::State& state) {
  const char* url = std::getenv("ZORV_TEST_REDIS_URL");
  if (!url || !*url) return state.SkipWithError("ZORV_TEST_REDIS_URL is not set");
  auto b = RedisQueueBackend::create("zorv-bench-queue", url);
  if (!b) return state.SkipWithError(b.error().message().c_str());
  auto p = *(*b)->create_producer("");
  auto c = *(*b)->create_consumer("bench");
  for (auto _ : state) {
    if (!p->send(QueueMessage::create_from_text(kBody))) return state.SkipWithError("send failed");
    auto got = c->receive();
    if (!got || !got->has_value()) return state.SkipWithError("receive failed");
    if (!c->ack((*got)->id)) return state.SkipWithError("ack failed");
  }
  state.SetItemsProcessed(state.iterations());
  (void)(*b)->purge_queue("");
}

void BM_RedisRoundTripHiredis(benchmark::State& state) {
  bench::RawRedis redis;
  if (!redis.ok()) return state.SkipWithError(redis.error.c_str());
  auto run = [&](std::initializer_list<std::string> argv) { return redis.run(argv); };
  const std::string queue = "zorv-bench-hiredis", processing = queue + "_processing";
  const std::string body(kBody);
  for (auto _ : state) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    nlohmann::json m = {{"id", zorv::util::uuid_v4()},
                        {"payload", std::vector<std::uint8_t>(body.begin(), body.end())},
                        {"headers", nlohmann::json::object()},
                        {"timestamp",
                         {{"secs_since_epoch", std::chrono::duration_cast<std::chrono::seconds>(now).count()},
                          {"nanos_since_epoch", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000}}},
                        {"retry_count", 0},
                        {"max_retries", 3}};
    redisReply* pushed = run({"RPUSH", queue, m.dump()});
    if (!pushed || pushed->type == REDIS_REPLY_ERROR) return state.SkipWithError("RPUSH failed");
    freeReplyObject(pushed);
    redisReply* moved = run({"BLMOVE", queue, processing, "LEFT", "RIGHT", "5"});
    if (!moved || moved->type != REDIS_REPLY_STRING) return state.SkipWithError("BLMOVE failed");
    const std::string text(moved->str, moved->len);
    auto back = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(back);
    freeReplyObject(moved);
    redisReply* removed = run({"LREM", processing, "1", text});
    if (!removed || removed->type == REDIS_REPLY_ERROR) return state.SkipWithError("LREM failed");
    freeReplyObject(removed);
  }
  state.SetItemsProcessed(state.iterations());
  freeReplyObject(run({"DEL", queue, processing}));
}

BENCHMARK(BM_RedisRoundTripZorv)->Name("redis_queue_round_trip_vs_hiredis/zorv")->UseRealTime();
BENCHMARK(BM_RedisRoundTripHiredis)->Name("redis_queue_round_trip_vs_hiredis/anchor")->UseRealTime();

void persisted_round_trips(benchmark::State& state, int pending) {
  const auto dir = std::filesystem::temp_directory_path() / ("zorv-bench-queue-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    MemoryQueueBackend b("bench", dir / "queue.json");
    auto p = *b.create_producer("");
    auto c = *b.create_consumer("bench");
    std::vector<QueueMessage> fill;
    for (int i = 0; i < pending; ++i) fill.push_back(QueueMessage::create_from_text(kBody));
    (void)p->send_batch(std::move(fill));
    for (auto _ : state) {
      (void)p->send(QueueMessage::create_from_text(kBody));
      auto got = c->receive();
      if (!got || !got->has_value()) return state.SkipWithError("receive failed");
      (void)c->ack((*got)->id);
    }
    state.SetItemsProcessed(state.iterations());
  }
  std::filesystem::remove_all(dir);
}

// One queue for all threads of a run: thread 0 builds it before the first
// iteration and removes it after the last (the loop starts and ends on a
// barrier of every thread).
void shared_persisted_round_trips(benchmark::State& state) {
  static std::unique_ptr<MemoryQueueBackend> backend;
  static std::filesystem::path dir;
  if (state.thread_index() == 0) {
    dir = std::filesystem::temp_directory_path() / ("zorv-bench-queue-shared-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    backend = std::make_unique<MemoryQueueBackend>("bench", dir / "queue.json");
    std::vector<QueueMessage> fill;
    for (int i = 0; i < 10000; ++i) fill.push_back(QueueMessage::create_from_text(kBody));
    (void)(*backend->create_producer(""))->send_batch(std::move(fill));
  }
  std::unique_ptr<QueueProducer> p;
  std::unique_ptr<QueueConsumer> c;
  bool failed = false;
  for (auto _ : state) {
    if (!p) {
      p = *backend->create_producer("");
      c = *backend->create_consumer("bench" + std::to_string(state.thread_index()));
    }
    (void)p->send(QueueMessage::create_from_text(kBody));
    auto got = c->receive();
    if (!got || !got->has_value()) {
      failed = true;
      break;
    }
    (void)c->ack((*got)->id);
  }
  if (failed) state.SkipWithError("receive failed");
  state.SetItemsProcessed(state.iterations());
  p.reset();
  c.reset();
  if (state.thread_index() == 0) {
    backend.reset();
    std::filesystem::remove_all(dir);
  }
}

// The file a persisted queue writes with `pending` messages waiting.
std::string queue_file_bytes(const std::filesystem::path& dir, int pending) {
  const auto file = dir / ("sample-" + std::to_string(pending) + ".json");
  {
    MemoryQueueBackend b("bench", file);
    auto p = *b.create_producer("");
    std::vector<QueueMessage> fill;
    for (int i = 0; i < pending; ++i) fill.push_back(QueueMessage::create_from_text(kBody));
    (void)p->send_batch(std::move(fill));
  }
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void file_replacements(benchmark::State& state, int pending) {
  const auto dir = std::filesystem::temp_directory_path() / ("zorv-bench-disk-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string bytes = queue_file_bytes(dir, pending);
  if (bytes.empty()) return state.SkipWithError("the queue wrote no file");
  const auto target = dir / "queue.json";
  const auto tmp = dir / ".queue.json.tmp";
  for (auto _ : state) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = fd >= 0 && ::fsync(fd) == 0 && ok;
    if (fd >= 0) ::close(fd);
    ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dfd >= 0 && ::fsync(dfd) == 0 && ok;
    if (dfd >= 0) ::close(dfd);
    if (!ok) return state.SkipWithError("file replacement failed");
  }
  std::filesystem::remove_all(dir);
}

void BM_PersistedMany(benchmark::State& state) { persisted_round_trips(state, 10000); }
void BM_PersistedFew(benchmark::State& state) { persisted_round_trips(state, 10); }
BENCHMARK(BM_PersistedMany)->Name("memory_queue_persisted_send_10000_vs_10_pending/zorv")->UseRealTime();
BENCHMARK(BM_PersistedFew)->Name("memory_queue_persisted_send_10000_vs_10_pending/anchor")->UseRealTime();
void BM_ReplaceMany(benchmark::State& state) { file_replacements(state, 10000); }
void BM_ReplaceFew(benchmark::State& state) { file_replacements(state, 10); }
BENCHMARK(BM_ReplaceMany)->Name("disk_replace_10000_vs_10_pending_file/zorv")->UseRealTime();
BENCHMARK(BM_ReplaceFew)->Name("disk_replace_10000_vs_10_pending_file/anchor")->UseRealTime();
BENCHMARK(shared_persisted_round_trips)
    ->Name("memory_queue_persisted_4_senders_vs_1_10000_pending/zorv")
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(shared_persisted_round_trips)
    ->Name("memory_queue_persisted_4_senders_vs_1_10000_pending/anchor")
    ->Threads(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
