// A server that stops answering: every call on PostgreSQL and MySQL ends
// within the backend's server timeout, drops the stalled connection and the
// next call gets a fresh one. The stall is a loopback proxy of the test's own
// in front of the shared server; the server itself is never paused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "database/server_config.h"
#include "support/silent_peer.h"
#include "zorv/util/json.h"
#include "zorv/database/engines.h"

namespace zorv::database {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Forwards 127.0.0.1:<port> to an upstream server until stall(): from then on
// no byte moves either way (new connections are accepted and connected
// upstream, but stay silent too) until resume().
class StallingProxy {
 public:
  StallingProxy(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) == 0 && found) {
      upstream_.assign(reinterpret_cast<char*>(found->ai_addr), found->ai_addrlen);
      family_ = found->ai_family;
      ::freeaddrinfo(found);
    }
    listener_ = zorv::testing::listen_on_loopback(64, port_);
    ::pipe2(wake_, O_CLOEXEC);
    thread_ = std::thread([this] { loop(); });
  }
  ~StallingProxy() {
    stop_ = true;
    wake();
    thread_.join();
    for (auto& p : pairs_) {
      ::close(p.client);
      ::close(p.server);
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::uint16_t port() const { return port_; }
  void stall() {
    stalled_ = true;
    wake();
  }
  void resume() {
    stalled_ = false;
    wake();
  }
  int accepted() const { return accepted_; }
  int open_pairs() const { return open_; }

 private:
  struct Pair {
    int client;
    int server;
  };

  void wake() { (void)!::write(wake_[1], "x", 1); }

  // Moves what `from` has to `to`; false when either side is done.
  static bool pump(int from, int to) {
    char buf[16384];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::send(to, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += w;
    }
    return true;
  }

  void loop() {
    while (!stop_) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      const bool stalled = stalled_;
      for (auto& p : pairs_) {  // a stalled pair is left out (fd -1) and nothing moves
        fds.push_back({stalled ? -1 : p.client, POLLIN, 0});
        fds.push_back({stalled ? -1 : p.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
      if (fds[0].revents) {
        char drain[64];
        (void)!::read(wake_[0], drain, sizeof drain);
        continue;  // the state may have changed: poll again with it
      }
      if (!stalled) {
        // Walks back so that closing a pair leaves the other indices valid.
        for (std::size_t i = pairs_.size(); i-- > 0;) {
          const short rc = fds[2 + 2 * i].revents, rs = fds[3 + 2 * i].revents;
          bool alive = true;
          if (rc) alive = pump(pairs_[i].client, pairs_[i].server);
          if (alive && rs) alive = pump(pairs_[i].server, pairs_[i].client);
          if (alive) continue;
          ::close(pairs_[i].client);
          ::close(pairs_[i].server);
          pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      if (fds[1].revents & POLLIN) {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          const int s = ::socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0);
          if (::connect(s, reinterpret_cast<const sockaddr*>(upstream_.data()),
                        static_cast<socklen_t>(upstream_.size())) == 0) {
            pairs_.push_back({c, s});
            ++accepted_;
          } else {
            ::close(c);
            ::close(s);
          }
        }
      }
      open_ = static_cast<int>(pairs_.size());
    }
  }

  std::string upstream_;
  int family_ = AF_INET;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false}, stalled_{false};
  std::atomic<int> accepted_{0}, open_{0};
  std::vector<Pair> pairs_;  // the proxy thread's own
  std::thread thread_;
};

struct Engine {
  const char* name;
  DatabaseType type;
  const char* prefix;
  OpenResult (*open)(const DatabaseConfig&, QueryCounter, const impl::PoolSettings&);
  std::chrono::milliseconds timeout;
  const char* query_error;        // a query on a stalled connection
  const char* transaction_error;  // a statement inside a transaction
  const char* connect_error;      // opening through a stalled proxy
};

void PrintTo(const Engine& e, std::ostream* os) { *os << e.name; }

// MySQL's connector counts its timeouts in whole seconds.
const Engine kEngines[] = {
    {"PostgreSQL", DatabaseType::Postgres, "ZORV_TEST_PG_", &open_postgres, 1500ms,
     "PostgreSQL query error: the server did not answer within 1500 ms; the connection is closed",
     "PostgreSQL transaction execute error: the server did not answer within 1500 ms; the connection is closed",
     "the server did not complete the connection within 1500 ms"},
    {"MySQL", DatabaseType::MySQL, "ZORV_TEST_MYSQL_", &open_mysql, 1000ms,
     "MySQL query error: 2013 (HY000): Lost connection to server during query",
     "MySQL transaction execute error: 2013 (HY000): Lost connection to server during query",
     "2013: Lost connection to server at 'handshake: reading initial communication packet', system error: 110"},
};

// Runs `call` on a thread of its own; a call that has not returned after
// `limit` is a failure, and `unblock` lets it finish so the thread can be joined.
template <class T>
std::pair<std::optional<T>, Clock::duration> bounded(std::function<T()> call, std::chrono::seconds limit,
                                                     const std::function<void()>& unblock) {
  std::packaged_task<T()> task(std::move(call));
  auto done = task.get_future();
  const auto start = Clock::now();
  std::thread worker(std::move(task));
  const bool in_time = done.wait_for(limit) == std::future_status::ready;
  const auto elapsed = Clock::now() - start;
  if (!in_time) unblock();
  worker.join();
  if (!in_time) return {std::nullopt, elapsed};
  return {done.get(), elapsed};
}

class Stall : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    const Engine& e = GetParam();
    const std::string host_key = std::string(e.prefix) + "HOST";
    if (::zorv::testing::server_env(host_key.c_str()).empty()) {
      if (::zorv::testing::in_ci()) GTEST_FAIL() << host_key << " is not set";
      GTEST_SKIP() << host_key << " is not set";
    }
    config = testing::server_config(e.type, e.prefix);
    proxy.emplace(config.host, config.port);
    config.host = "127.0.0.1";
    config.port = proxy->port();
    settings.server_timeout = e.timeout;
  }

  std::shared_ptr<DatabaseBackend> open() {
    auto b = GetParam().open(config, std::make_shared<std::atomic<std::uint64_t>>(0), settings);
    EXPECT_TRUE(b) << b.error();
    return b ? *b : nullptr;
  }
  // The call's bound: its timeout, MariaDB's read retries and scheduling slack.
  Clock::duration ceiling() const { return 3 * GetParam().timeout + 2s; }

  DatabaseConfig config;
  impl::PoolSettings settings;
  std::optional<StallingProxy> proxy;
};

std::string text_of(const Result<DbResult>& r) {
  if (!r) return r.error().message();
  const auto& v = (*r->rows)[0].values()[0];
  return v ? util::json_compact(*v) : "absent";
}

TEST_P(Stall, QueryFailsWithinTheTimeoutAndTheNextCallReconnects) {
  auto db = open();
  ASSERT_TRUE(db);
  ASSERT_EQ(text_of(db->query("SELECT 41 + 1")), "42");
  proxy->stall();
  auto [text, took] = bounded<std::string>([&] { return text_of(db->query("SELECT 1")); }, 20s,
                                           [&] { proxy->resume(); });
  ASSERT_TRUE(text) << "the query did not return within 20 s";
  EXPECT_EQ(*text, GetParam().query_error);
  EXPECT_GE(took, GetParam().timeout);
  EXPECT_LE(took, ceiling()) << std::chrono::duration<double>(took).count() << " s";
  std::printf("%s: a stalled query failed after %.2f s\n", GetParam().name, std::chrono::duration<double>(took).count());
  proxy->resume();
  // A fresh connection serves the next call; the stalled one was closed.
  EXPECT_EQ(text_of(db->query("SELECT 6 * 7")), "42");
  EXPECT_EQ(proxy->accepted(), 2);
  for (int i = 0; i < 100 && proxy->open_pairs() != 1; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(proxy->open_pairs(), 1);
  db->close();
}

TEST_P(Stall, StatementInATransactionFailsWithinTheTimeout) {
  auto db = open();
  ASSERT_TRUE(db);
  auto tx = db->transaction();
  ASSERT_TRUE(tx) << tx.error().message();
  proxy->stall();
  // The failed statement and the rollback of the dropped transaction are
  // bounded together.
  auto [text, took] = bounded<std::string>(
      [&] {
        auto r = (*tx)->execute("SELECT 1");
        std::string out = r ? "ok" : r.error().message();
        tx->reset();
        return out;
      },
      20s, [&] { proxy->resume(); });
  ASSERT_TRUE(text) << "the statement did not return within 20 s";
  EXPECT_EQ(*text, GetParam().transaction_error);
  EXPECT_LE(took, ceiling()) << std::chrono::duration<double>(took).count() << " s";
  proxy->resume();
  EXPECT_EQ(text_of(db->query("SELECT 6 * 7")), "42");
  EXPECT_EQ(proxy->accepted(), 2);
  db->close();
}

TEST_P(Stall, ConnectingFailsWithinTheTimeout) {
  proxy->stall();
  auto [text, took] = bounded<std::string>(
      [&]() -> std::string {
        auto b = GetParam().open(config, std::make_shared<std::atomic<std::uint64_t>>(0), settings);
        return b ? "connected" : b.error();
      },
      20s, [&] { proxy->resume(); });
  ASSERT_TRUE(text) << "connecting did not return within 20 s";
  EXPECT_EQ(*text, GetParam().connect_error);
  EXPECT_LE(took, ceiling()) << std::chrono::duration<double>(took).count() << " s";
  std::printf("%s: a stalled connect failed after %.2f s\n", GetParam().name,
              std::chrono::duration<double>(took).count());
  proxy->resume();
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(text_of(db->query("SELECT 6 * 7")), "42");
  db->close();
}

INSTANTIATE_TEST_SUITE_P(Engines, Stall, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorv::database
