#include "zorv/queue/backends/rabbitmq_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>
#include <vector>

#include <atomic>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "support/servers.h"
#include "support/signal_takers.h"
#include "zorv/queue/backends/amqp_connection.h"
#include "support/stub_http.h"
#include "zorv/queue/manager.h"
#include "zorv/clients/http_client.h"

using namespace zorv::queue;
using zorv::testing::http_answer;
using zorv::testing::StubHttp;

namespace {

std::string fresh_name() { return "zorv-test-" + QueueMessage::create({}).id; }

// Runs the broker-control command prefix with one more argument, from an
// argument vector (no shell), waiting at most a minute.
bool run_ctl(const std::string& prefix, const std::string& action) {
  std::vector<std::string> args;
  std::istringstream in(prefix);
  for (std::string w; in >> w;) args.push_back(w);
  args.push_back(action);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

void purge_and_delete(const std::shared_ptr<RabbitMQQueueBackend>& b) {
  if (b) (void)b->delete_queue();
}

}  // namespace

TEST(RabbitMQStats, ManagementUrlEncodesNames) {
  EXPECT_EQ(RabbitMQQueueBackend::management_queue_url("http://h:1/", "my queue"), "http://h:1/api/queues/%2f/my%20queue");
  EXPECT_EQ(RabbitMQQueueBackend::management_queue_url("http://h:1", "a/b"), "http://h:1/api/queues/%2f/a%2Fb");
  EXPECT_EQ(RabbitMQQueueBackend::management_queue_url("http://h:1///", "\xC3\xA9"), "http://h:1/api/queues/%2f/%C3%A9");
  EXPECT_EQ(RabbitMQQueueBackend::management_queue_url("http://h:1", "a-b.c_d~"), "http://h:1/api/queues/%2f/a-b.c_d~");
}

TEST(RabbitMQ, UnreachableBrokerAndBadUrlsGiveRabbitErrorWithoutSecrets) {
  const char* urls[] = {"amqp://user:secret@127.0.0.1:1/%2F", "memory://localhost"};
  for (const char* url : urls) {
    QueueConfig cfg;
    cfg.backend_type = QueueBackendType::RabbitMQ;
    cfg.connection_string = url;
    QueueManager m{cfg};
    auto r = m.create_queue("q");
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind(), zorv::ErrorKind::Other);
    EXPECT_TRUE(r.error().message().starts_with("RabbitMQ error: ")) << r.error().message();
    EXPECT_EQ(r.error().message().find("secret"), std::string::npos) << r.error().message();
    EXPECT_TRUE(m.list_queues().empty());
  }
}

TEST(RabbitMQ, RoundTripAckNackAndDuplicateTag) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_AMQP_URL");
  auto q = fresh_name();
  auto b = RabbitMQQueueBackend::create(q, url);
  ASSERT_TRUE(b) << b.error().message();
  auto p = *(*b)->create_producer("other");
  auto c = *(*b)->create_consumer("tag-1");
  auto dup = (*b)->create_consumer("tag-1");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "RabbitMQ error: consumer tag 'tag-1' is already in use");

  auto m = QueueMessage::create({0, 1, 255});
  m.headers["k"] = "v";
  ASSERT_TRUE(p->send(m));
  auto got = c->receive();
  ASSERT_TRUE(got && got->has_value()) << (got ? "none" : got.error().message());
  EXPECT_EQ(**got, m);
  ASSERT_TRUE(c->nack(m.id));
  ASSERT_TRUE(c->nack(m.id));  // settled already: nothing sent
  auto again = c->receive();
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(**again, m);
  ASSERT_TRUE(c->ack(m.id));
  ASSERT_TRUE(c->ack(m.id));
  auto stats = (*b)->get_stats("ignored");
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->queue_name, q);
  EXPECT_EQ(stats->message_count, 0u);
  EXPECT_EQ(stats->consumer_count, 1u);
  // The connection is still usable after the refused tag.
  ASSERT_TRUE(p->send(QueueMessage::create({1})));
  ASSERT_TRUE(c->pause());
  EXPECT_FALSE(c->receive()->has_value());
  c.reset();
  purge_and_delete(*b);
}

TEST(RabbitMQ, ConnectionNegotiatesAHeartbeat) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_AMQP_URL");
  auto c = AmqpConnection::open(url);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_GT((*c)->heartbeat().count(), 0);
  EXPECT_LE((*c)->heartbeat().count(), 60);
}

// The connection's own thread leaves a signal sent to the process to the host.
TEST(RabbitMQ, TheConnectionThreadTakesNoProcessSignal) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_AMQP_URL");
  auto c = AmqpConnection::open(url);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(zorv::testing::other_threads_taking(SIGINT), std::vector<std::string>{});
}

TEST(RabbitMQ, NonJsonBodyGivesSerdeAndStaysUnacked) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_AMQP_URL");
  auto q = fresh_name();
  auto b = *RabbitMQQueueBackend::create(q, url);
  // Another program's message: the backend only publishes its own JSON, so
  // the raw body goes in through the management interface.
  ZORV_REQUIRE_SERVER(mgmt, "ZORV_TEST_RABBITMQ_MGMT_URL");
  auto at = mgmt.find("://") + 3;
  auto cred = mgmt.substr(at, mgmt.find('@') - at);
  std::string base = mgmt.substr(0, at) + mgmt.substr(mgmt.find('@') + 1);
  zorv::clients::HttpRequest req;
  req.method = "POST";
  req.url = base + "/api/exchanges/%2f/amq.default/publish";
  req.basic_auth = std::make_pair(cred.substr(0, cred.find(':')), cred.substr(cred.find(':') + 1));
  req.headers = {{"Content-Type", "application/json"}};
  req.body = R"({"properties":{},"routing_key":")" + q + R"(","payload":"not json","payload_encoding":"string"})";
  auto r = zorv::clients::http_perform(req);
  ASSERT_TRUE(r && r->ok()) << (r ? r->body : r.error().message());
  auto c = *b->create_consumer("");
  auto bad = c->receive();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), zorv::ErrorKind::Serde);
  // Unacked: the broker counts it as not ready, so the ready count stays 0
  // while this consumer holds it.
  EXPECT_EQ(b->fetch_declared_stats()->message_count, 0u);
  c.reset();
  purge_and_delete(b);
}

TEST(RabbitMQ, ManagementStatsRealAndStubErrors) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_AMQP_URL");
  ZORV_REQUIRE_SERVER(mgmt, "ZORV_TEST_RABBITMQ_MGMT_URL");
  auto at = mgmt.find("://") + 3;
  auto cred = mgmt.substr(at, mgmt.find('@') - at);
  RabbitMQManagement settings{mgmt.substr(0, at) + mgmt.substr(mgmt.find('@') + 1) + "/",
                              cred.substr(0, cred.find(':')), cred.substr(cred.find(':') + 1)};
  auto q = fresh_name() + "/é";
  auto b = *RabbitMQQueueBackend::create(q, url, settings);
  ASSERT_TRUE((*b->create_producer(""))->send(QueueMessage::create({1})));
  // A new queue's document has no counts until the broker's next statistics
  // emission (every 5 s); until then get_stats uses the passive declaration.
  // The queue's count and the publish count come from different emissions.
  auto real = b->fetch_management_stats();
  for (int i = 0; i < 60 && !(real && real->message_count == 1 && real->processed_count == 1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    real = b->fetch_management_stats();
  }
  ASSERT_TRUE(real) << real.error().message();
  EXPECT_EQ(real->queue_name, q);
  EXPECT_EQ(real->message_count, 1u);
  EXPECT_EQ(real->processed_count, 1u);  // one publish
  EXPECT_EQ(real->producer_count, 0u);

  struct Case {
    std::string response;
    std::string error;
  };
  const Case cases[] = {
      {http_answer("401 Unauthorized", "{}"), "RabbitMQ Management API returned error: 401 Unauthorized"},
      {http_answer("404 Not Found", "{}"), "RabbitMQ Management API returned error: 404 Not Found"},
      {http_answer("500 Internal Server Error", "{}"), "RabbitMQ Management API returned error: 500 Internal Server Error"},
      {http_answer("200 OK", "{not json"), ""},
      {http_answer("200 OK", R"({"name":"x","consumers":1})"), "Failed to parse RabbitMQ response: missing field `messages`"},
  };
  for (const auto& c : cases) {
    StubHttp stub(c.response);
    auto sb = *RabbitMQQueueBackend::create(q, url, RabbitMQManagement{stub.base(), "u", "p"});
    auto e = sb->fetch_management_stats();
    ASSERT_FALSE(e);
    if (!c.error.empty()) EXPECT_EQ(e.error().message(), c.error);
    else EXPECT_TRUE(e.error().message().starts_with("Failed to parse RabbitMQ response: ")) << e.error().message();
    EXPECT_TRUE(stub.saw_auth());
    EXPECT_NE(stub.request_line().find("/api/queues/%2f/"), std::string::npos);
    EXPECT_NE(stub.request_line().find("%2F%C3%A9"), std::string::npos) << stub.request_line();
    // get_stats falls back to the passive declaration.
    auto s = sb->get_stats("");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->queue_name, q);
    EXPECT_EQ(s->message_count, 1u);
    EXPECT_EQ(s->processed_count, 0u);
  }
  {
    StubHttp stub(http_answer("200 OK", R"({"name":"n","messages":4,"consumers":2,"message_stats":{"deliver":7,"get":3}})"));
    auto sb = *RabbitMQQueueBackend::create(q, url, RabbitMQManagement{stub.base(), "u", "p"});
    auto s = *sb->get_stats("");
    EXPECT_EQ(s, (QueueStats{"n", 4, 7, 0, 2, 0}));
  }
  purge_and_delete(b);
}

TEST(RabbitMQ, SentMessageSurvivesBrokerRestart) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_AMQP_URL");
  const char* ctl = std::getenv("ZORV_TEST_RABBITMQCTL");
  if (!ctl || !*ctl) GTEST_SKIP() << "ZORV_TEST_RABBITMQCTL is not set";
  auto q = fresh_name();
  auto m = QueueMessage::create({42});
  {
    auto b = *RabbitMQQueueBackend::create(q, url);
    ASSERT_TRUE((*b->create_producer(""))->send(m));
  }
  ASSERT_TRUE(run_ctl(ctl, "stop_app"));
  ASSERT_TRUE(run_ctl(ctl, "start_app"));
  std::shared_ptr<RabbitMQQueueBackend> b;
  for (int i = 0; i < 50 && !b; ++i) {
    auto r = RabbitMQQueueBackend::create(q, url);
    if (r) b = *r;
    else std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(b);
  auto c = *b->create_consumer("after-restart");
  auto got = c->receive();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->id, m.id);
  ASSERT_TRUE(c->ack(m.id));
  c.reset();
  purge_and_delete(b);
}
