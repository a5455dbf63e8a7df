#include "zorv/queue/backends/redis_backend.h"

#include <map>
#include <mutex>
#include <thread>

#include "zorv/rt/process_fork.h"
#include <vector>

#include "zorv/util/text.h"

namespace zorv::queue {
namespace {

constexpr std::chrono::milliseconds kReceiveWaitGrace{5000};

// A producer or consumer made before a fork refuses in the child without
// waiting for its lock, which a thread of the parent may have held then; the
// consumer's received messages are the parent's to settle.
Status usable_here(const rt::ProcessStamp& stamp, const char* what) {
  if (!stamp.inherited()) return {};
  return fail(Error::redis(std::string("the ") + what +
                           " was made by the parent process before fork(); make it again in this process"));
}

class RedisProducer : public QueueProducer {
 public:
  RedisProducer(std::shared_ptr<clients::RedisConnection> c, std::string q) : conn_(std::move(c)), queue_(std::move(q)) {}

  Status send(QueueMessage message) override {
    if (auto here = usable_here(stamp_, "producer"); !here) return here;
    std::lock_guard lock(mutex_);
    return push_locked(message);
  }

  Status send_batch(std::vector<QueueMessage> messages) override {
    if (auto here = usable_here(stamp_, "producer"); !here) return here;
    std::lock_guard lock(mutex_);
    for (const auto& m : messages)
      if (auto st = push_locked(m); !st) return st;
    return {};
  }

 private:
  Status push_locked(const QueueMessage& m) {
    auto json = message_to_json(m);
    if (!json) return fail(json.error());
    auto r = conn_->command({"RPUSH", queue_, *json});
    if (!r) return fail(r.error());
    return {};
  }

  rt::ProcessStamp stamp_;
  std::mutex mutex_;
  std::shared_ptr<clients::RedisConnection> conn_;
  std::string queue_;
};

class RedisConsumer : public PausableConsumer {
 public:
  RedisConsumer(std::shared_ptr<clients::RedisConnection> c, std::string q)
      : conn_(std::move(c)), queue_(std::move(q)), processing_(queue_ + "_processing"), dlq_(queue_ + "_dlq") {}

  Result<std::optional<QueueMessage>> receive() override {
    if (is_paused()) return std::optional<QueueMessage>{};
    if (auto here = usable_here(stamp_, "consumer"); !here) return fail(here.error());
    std::lock_guard lock(mutex_);
    if (recover_due_) {
      if (auto st = recover_locked(); !st) return fail(st.error());
    }
    auto r = conn_->command_with_timeout({"BLMOVE", queue_, processing_, "LEFT", "RIGHT", "5"},
                                         std::chrono::milliseconds(5000) + kReceiveWaitGrace);
    if (!r) {
      // The server may still run the BLMOVE we gave up on (a paused server
      // does, once it resumes); what it moves is taken back before the next one.
      recover_due_ = true;
      return fail(r.error());
    }
    if (r->is_nil()) return std::optional<QueueMessage>{};
    if (!r->is_string()) return fail(Error::redis("unexpected reply type to BLMOVE"));
    // A foreign element stays in the processing list for inspection; it is
    // not handed out again.
    if (!util::is_valid_utf8(r->str)) return fail(Error::redis("list element is not valid UTF-8 text"));
    auto m = message_from_json(r->str);
    if (!m) return fail(m.error());
    received_[m->id] = r->str;
    return std::optional<QueueMessage>(std::move(*m));
  }

  Status ack(std::string_view message_id) override {
    if (auto here = usable_here(stamp_, "consumer"); !here) return here;
    std::lock_guard lock(mutex_);
    auto it = received_.find(message_id);
    if (it == received_.end()) return {};
    auto r = conn_->command({"LREM", processing_, "1", it->second});
    if (!r) {
      recover_due_ = true;
      return fail(r.error());
    }
    received_.erase(it);
    return {};
  }

  Status nack(std::string_view message_id) override {
    if (auto here = usable_here(stamp_, "consumer"); !here) return here;
    std::lock_guard lock(mutex_);
    auto it = received_.find(message_id);
    if (it == received_.end()) return {};
    auto m = message_from_json(it->second);
    if (!m) return fail(m.error());
    const std::uint32_t previous = m->retry_count;
    if (m->retry_count < UINT32_MAX) ++m->retry_count;
    bool dead = m->retry_count > m->max_retries;
    if (!dead) {
      // Back-off before the message is offered again: 1 s, 2 s, 4 s, ...
      // (capped at 32 s so that a large max_retries keeps the wait bounded).
      std::this_thread::sleep_for(std::chrono::milliseconds(1000LL << std::min<std::uint32_t>(previous, 5)));
    }
    auto json = message_to_json(*m);
    if (!json) return fail(json.error());
    // Push first, then remove from processing: a failure in between leaves
    // a duplicate rather than a lost message.
    auto r = conn_->command({"RPUSH", dead ? dlq_ : queue_, *json});
    if (!r) {
      recover_due_ = true;
      return fail(r.error());
    }
    auto d = conn_->command({"LREM", processing_, "1", it->second});
    received_.erase(it);
    if (!d) {
      recover_due_ = true;
      return fail(d.error());
    }
    return {};
  }


 private:
  // Puts back at the head of the queue, in their order, the messages in the
  // processing list that this consumer never handed out: moves the server
  // made for a command the client gave up on, or left by a consumer that
  // ended without settling. Elements that are not messages stay there for
  // inspection. Each element moves atomically (removed, then pushed, in one
  // script), so the move itself never loses or doubles a message.
  Status recover_locked() {
    auto listed = conn_->command({"LRANGE", processing_, "0", "-1"});
    if (!listed) return fail(listed.error());
    std::map<std::string_view, std::size_t> handed_out;
    for (const auto& [id, element] : received_) ++handed_out[element];
    std::vector<const std::string*> stranded;
    for (const auto& e : listed->elements) {
      if (!e.is_string()) continue;
      if (auto h = handed_out.find(e.str); h != handed_out.end() && h->second > 0) {
        --h->second;
        continue;
      }
      if (!util::is_valid_utf8(e.str) || !message_from_json(e.str)) continue;
      stranded.push_back(&e.str);
    }
    static constexpr std::string_view kMoveBack =
        "if redis.call('LREM', KEYS[1], 1, ARGV[1]) == 1 then redis.call('LPUSH', KEYS[2], ARGV[1]) return 1 end "
        "return 0";
    for (auto it = stranded.rbegin(); it != stranded.rend(); ++it) {
      auto moved = conn_->command({"EVAL", kMoveBack, "2", processing_, queue_, **it});
      if (!moved) return fail(moved.error());
    }
    recover_due_ = false;
    return {};
  }

  std::mutex mutex_;
  rt::ProcessStamp stamp_;
  std::shared_ptr<clients::RedisConnection> conn_;
  std::string queue_, processing_, dlq_;
  std::map<std::string, std::string, std::less<>> received_;  // id -> element as stored
  bool recover_due_ = true;  // at the first receive, and after a failed command
};

}  // namespace

Result<std::shared_ptr<RedisQueueBackend>> RedisQueueBackend::create(std::string queue_name,
                                                                     std::string_view connection_url) {
  auto url = clients::parse_redis_url(connection_url);
  if (!url) return fail(url.error());
  return std::shared_ptr<RedisQueueBackend>(new RedisQueueBackend(std::move(queue_name), std::move(*url)));
}

Result<std::shared_ptr<clients::RedisConnection>> RedisQueueBackend::open() const {
  clients::RedisOptions opts;
  opts.retry_delays.clear();  // one attempt: a queue connection is never re-established silently
  return clients::RedisConnection::connect(url_, opts);
}

Result<std::unique_ptr<QueueProducer>> RedisQueueBackend::create_producer(std::string_view) {
  auto c = open();
  if (!c) return fail(c.error());
  return std::unique_ptr<QueueProducer>(std::make_unique<RedisProducer>(std::move(*c), queue_name_));
}

Result<std::unique_ptr<QueueConsumer>> RedisQueueBackend::create_consumer(std::string_view) {
  auto c = open();
  if (!c) return fail(c.error());
  return std::unique_ptr<QueueConsumer>(std::make_unique<RedisConsumer>(std::move(*c), queue_name_));
}

Result<QueueStats> RedisQueueBackend::get_stats(std::string_view) {
  auto c = open();
  if (!c) return fail(c.error());
  auto r = (*c)->command({"LLEN", queue_name_});
  if (!r) return fail(r.error());
  QueueStats s;
  s.queue_name = queue_name_;
  s.message_count = r->integer < 0 ? 0 : static_cast<std::uint64_t>(r->integer);
  return s;
}

Status RedisQueueBackend::purge_queue(std::string_view) {
  auto c = open();
  if (!c) return fail(c.error());
  auto r = (*c)->command({"DEL", queue_name_});
  if (!r) return fail(r.error());
  return {};
}

Status RedisQueueBackend::delete_queue() { return purge_queue(queue_name_); }

}  // namespace zorv::queue
