// The RabbitMQ queue against a private broker stopped and started under a
// publisher and a consumer: calls on the lost connection fail with a clear
// error and never hang or report success, and every confirmed message is
// delivered after the restart, each once (those handed out but never settled
// before it included).
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/private_rabbitmq.h"
#include "support/servers.h"
#include "zorv/queue/backends/rabbitmq_backend.h"

namespace zorv::queue {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// A wait on a broker that went away ends within its bound (10 s for
// replies, 5 s for a receive) plus the slack of a loaded machine.
constexpr seconds kBound{15};

struct Tally {
  std::size_t sent = 0;
  std::set<std::string> confirmed;  // sends that returned success
  std::size_t unsettled = 1;  // handed out before the restart, never settled
  std::map<std::string, int> delivered;  // after the restart

  void report(const char* what) const {
    std::size_t lost = 0, twice = 0;
    for (const auto& id : confirmed) lost += delivered.count(id) ? 0 : 1;
    for (const auto& [id, n] : delivered) twice += n > 1 ? 1 : 0;
    std::printf("%s: sent %zu, confirmed %zu, handed out unsettled before the restart %zu, delivered after it %zu, "
                "lost %zu, delivered twice %zu\n",
                what, sent, confirmed.size(), unsettled, delivered.size(), lost, twice);
  }
};

void send_all(QueueProducer& producer, Tally& t, int n, bool expect_success) {
  for (int i = 0; i < n; ++i) {
    auto m = QueueMessage::create({static_cast<std::uint8_t>(i)});
    ++t.sent;
    const auto start = steady_clock::now();
    auto sent = producer.send(m);
    EXPECT_LT(steady_clock::now() - start, kBound);
    if (sent) t.confirmed.insert(m.id);
    EXPECT_EQ(static_cast<bool>(sent), expect_success) << (sent ? std::string("sent") : sent.error().text());
    if (!sent) {
      EXPECT_NE(sent.error().text().find("RabbitMQ error: "), std::string::npos) << sent.error().text();
    }
  }
}

// Receives and acks until a receive finds nothing.
void drain(QueueConsumer& consumer, Tally& t) {
  for (;;) {
    auto r = consumer.receive();
    ASSERT_TRUE(r) << r.error().text();
    if (!r->has_value()) return;
    ++t.delivered[(*r)->id];
    ASSERT_TRUE(consumer.ack((*r)->id));
  }
}

TEST(RabbitMQFaults, BrokerStoppedAndStartedLosesNoConfirmedMessage) {
  if (!testing::PrivateRabbitMQ::available()) {
    if (testing::in_ci()) GTEST_FAIL() << "rabbitmq-server is not installed";
    GTEST_SKIP() << "rabbitmq-server is not installed";
  }
  testing::PrivateRabbitMQ broker;
  if (!broker.ready()) {
    if (testing::in_ci()) GTEST_FAIL() << "the private RabbitMQ node did not start";
    GTEST_SKIP() << "the private RabbitMQ node did not start in time";
  }
  Tally t;
  {
    auto backend = RabbitMQQueueBackend::create("jobs", broker.url());
    ASSERT_TRUE(backend) << backend.error().text();
    auto producer = *(*backend)->create_producer("jobs");
    auto consumer = *(*backend)->create_consumer("worker");
    send_all(*producer, t, 10, true);
    // Taken and not settled when the broker goes: it is delivered again.
    auto taken = consumer->receive();
    ASSERT_TRUE(taken && taken->has_value());

    ASSERT_TRUE(broker.stop_app());
    send_all(*producer, t, 3, false);
    // Deliveries that arrived before the stop are still handed out; none can
    // be settled any more, and once they are gone receive fails.
    bool failed = false;
    for (int i = 0; i < 20 && !failed; ++i) {
      const auto start = steady_clock::now();
      auto r = consumer->receive();
      EXPECT_LT(steady_clock::now() - start, kBound);
      failed = !r;
      if (r && r->has_value()) {
        ++t.unsettled;
        EXPECT_FALSE(consumer->ack((**r).id));
      }
    }
    EXPECT_TRUE(failed) << "receive kept succeeding on a lost connection";
    EXPECT_FALSE(consumer->ack((*taken)->id));

    ASSERT_TRUE(broker.start_app());
    // The connection that was lost stays failed; it never reports success.
    send_all(*producer, t, 1, false);
  }
  auto backend = RabbitMQQueueBackend::create("jobs", broker.url());
  ASSERT_TRUE(backend) << backend.error().text();
  send_all(**(*backend)->create_producer("jobs"), t, 10, true);
  drain(**(*backend)->create_consumer("worker"), t);
  t.report("broker stopped and started");
  EXPECT_EQ(t.confirmed.size(), 20u);
  for (const auto& id : t.confirmed) EXPECT_EQ(t.delivered[id], 1) << id;
  EXPECT_EQ(t.delivered.size(), t.confirmed.size());
}

}  // namespace
}  // namespace zorv::queue
