// AmqpConnection: one AMQP 0-9-1 connection (rabbitmq-c) shared by a
// RabbitMQ backend, its producers and consumers.
//
// rabbitmq-c is not thread-safe, so every use of the connection runs under
// one mutex and each wait on the socket is bounded (10 s for connect and
// replies). Threads: callers (producers, consumers, the backend) from any
// thread, plus one owner thread per connection, started by open() and
// stopped and joined by the destructor. A 60 s heartbeat is negotiated;
// rabbitmq-c sends and checks heartbeats only inside its frame reads, so the
// owner takes the mutex every 15 s and polls the socket once, keeping any
// delivery it reads for its consumer tag. Channel 1 publishes in confirm mode;
// channel 2 carries consumers and acknowledgements; short-lived channels
// (3 and up) serve passive declarations, so a refused one cannot close the
// others. Deliveries read while serving one consumer are kept for the
// consumer whose tag they carry. Error texts never show credentials: a URL
// the redactor (util/url.h) cannot read is refused naming the wrong part
// ("RabbitMQ error: invalid AMQP URL: malformed port"), a server shows as
// host:port, and a host name that did not resolve as "<host name>".
//
// Across fork(): in a child every call fails at once ("RabbitMQ error: the
// connection was made by the parent process before fork(); make the queue
// again in this process"), `cancel` does nothing, and destroying it returns
// at once without a word to the broker: the parent's connection, its owner
// thread and its deliveries go on undisturbed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "zorv/base/error.h"
#include "zorv/rt/process_fork.h"

namespace zorv::queue {

struct AmqpDelivery {
  std::uint64_t delivery_tag = 0;
  std::string body;
};

class AmqpConnection {
 public:
  // Connects, logs in, opens channels 1 (confirm mode) and 2. `amqps://`
  // connects with TLS, verifying the peer against the system trust store.
  // An empty host (`amqp://`, `amqp://u:p@/vh`) is the broker on localhost,
  // port 5672 (amqps 5671), as the AMQP URI form has it.
  // Fails with Other "RabbitMQ error: {}".
  static Result<std::shared_ptr<AmqpConnection>> open(std::string_view url);
  ~AmqpConnection();

  // queue.declare durable (passive false) on channel 1.
  Status declare_durable(const std::string& queue);
  // Passive declare on a fresh channel: (message count, consumer count).
  Result<std::pair<std::uint32_t, std::uint32_t>> declare_passive(const std::string& queue);
  // Publishes persistently and waits for the broker's confirm.
  Status publish(const std::string& queue, const std::string& body);
  Status purge(const std::string& queue);
  Status remove(const std::string& queue);
  // basic.consume with manual ack; returns the tag in use (the broker's for
  // ""). A tag already registered here is refused without a broker call.
  Result<std::string> consume(const std::string& queue, const std::string& tag);
  // Ends a registration; deliveries kept for it are given back to the queue.
  void cancel(const std::string& tag);
  // The next delivery for `tag`, waiting up to `wait`; none after the wait.
  Result<std::optional<AmqpDelivery>> next_delivery(const std::string& tag, std::chrono::milliseconds wait);
  Status ack(std::uint64_t delivery_tag);
  Status nack(std::uint64_t delivery_tag);
  // The heartbeat agreed with the broker (0: none).
  std::chrono::seconds heartbeat();
  // Fails as every call does in a child made by fork(); takes no lock.
  Status usable_here() const;

 private:
  AmqpConnection() = default;
  struct State;
  Status check_reply_locked(const char* what);
  Error broken_locked(std::string text);
  void read_one_locked(std::chrono::milliseconds wait);
  void own(std::stop_token stop);

  std::mutex mutex_;
  std::unique_ptr<State> state_;
  bool broken_ = false;
  std::string broken_text_;
  std::set<std::string> tags_;
  std::map<std::string, std::deque<AmqpDelivery>> buffered_;
  std::uint16_t next_channel_ = 3;
  // By pointer: in a child it is left, never destroyed, as the parent's owner
  // thread waits on it (destroying a condition waits for its waiters).
  std::unique_ptr<std::condition_variable_any> wake_ = std::make_unique<std::condition_variable_any>();
  rt::ProcessStamp stamp_;
  std::jthread owner_;  // last: stopped before the rest goes
};

}  // namespace zorv::queue
