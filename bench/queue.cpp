// Queue round trips on real servers (ZORV_TEST_REDIS_URL, ZORV_TEST_AMQP_URL):
// one send + receive + ack per iteration. bench/python/queue_bench.py runs
// this next to redis-py and pika doing the same work.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "zorv/queue/backends/rabbitmq_backend.h"
#include "zorv/queue/backends/redis_backend.h"

using namespace zorv::queue;

namespace {

void round_trips(benchmark::State& state, QueueBackend& b) {
  auto p = *b.create_producer("");
  auto c = *b.create_consumer("bench");
  auto m = QueueMessage::create_from_text(R"({"order":42,"items":["a","b"]})");
  for (auto _ : state) {
    if (!p->send(m)) state.SkipWithError("send failed");
    auto got = c->receive();
    if (!got || !got->has_value()) {
      state.SkipWithError("receive failed");
      break;
    }
    (void)c->ack((*got)->id);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RedisQueueRoundTrip(benchmark::State& state) {
  const char* url = std::getenv("ZORV_TEST_REDIS_URL");
  if (!url) return state.SkipWithError("ZORV_TEST_REDIS_URL is not set");
  auto b = RedisQueueBackend::create("zorv-bench-queue", url);
  if (!b) return state.SkipWithError(b.error().message().c_str());
  round_trips(state, **b);
  (void)(*b)->purge_queue("");
}

void BM_RabbitMQRoundTrip(benchmark::State& state) {
  const char* url = std::getenv("ZORV_TEST_AMQP_URL");
  if (!url) return state.SkipWithError("ZORV_TEST_AMQP_URL is not set");
  auto b = RabbitMQQueueBackend::create("zorv-bench-queue", url);
  if (!b) return state.SkipWithError(b.error().message().c_str());
  round_trips(state, **b);
  (void)(*b)->delete_queue();
}

void BM_RabbitMQPublishConfirmed(benchmark::State& state) {
  const char* url = std::getenv("ZORV_TEST_AMQP_URL");
  if (!url) return state.SkipWithError("ZORV_TEST_AMQP_URL is not set");
  auto b = RabbitMQQueueBackend::create("zorv-bench-publish", url);
  if (!b) return state.SkipWithError(b.error().message().c_str());
  auto p = *(*b)->create_producer("");
  auto m = QueueMessage::create_from_text(R"({"order":42})");
  for (auto _ : state)
    if (!p->send(m)) state.SkipWithError("send failed");
  state.SetItemsProcessed(state.iterations());
  (void)(*b)->delete_queue();
}

}  // namespace

BENCHMARK(BM_RedisQueueRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RabbitMQRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RabbitMQPublishConfirmed)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
