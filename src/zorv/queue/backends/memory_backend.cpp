#include "zorv/queue/backends/memory_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "zorv/util/random.h"

namespace zorv::queue {

struct MemoryQueueStore {
  std::optional<std::filesystem::path> path;
  mutable std::mutex mutex;
  std::deque<QueueMessage> pending;
  // consumer name -> messages handed out and not yet settled
  std::map<std::string, std::deque<QueueMessage>, std::less<>> in_flight;
  std::deque<QueueMessage> dead;

  // Writes `pending` to the file (caller holds `mutex`). Failures are
  // swallowed: the mirror is best effort and never blocks the queue.
  void persist_locked() const;
};

namespace {

bool write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

void atomic_write(const std::filesystem::path& target, const std::string& data) {
  auto dir = target.parent_path();
  if (dir.empty()) dir = ".";
  char rnd[17];
  std::snprintf(rnd, sizeof rnd, "%016llx", static_cast<unsigned long long>(util::random_u64()));
  auto tmp = dir / ("." + target.filename().string() + ".tmp." + rnd);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool ok = write_all(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

void MemoryQueueStore::persist_locked() const {
  if (!path) return;
  std::string text = "[";
  bool first = true;
  for (const auto& m : pending) {
    std::string one;
    if (!append_message_json(one, m)) return;
    if (!first) text += ',';
    first = false;
    text += one;
  }
  text += ']';
  atomic_write(*path, text);
}

namespace {

class MemoryProducer : public QueueProducer {
 public:
  explicit MemoryProducer(std::shared_ptr<MemoryQueueStore> s) : store_(std::move(s)) {}

  Status send(QueueMessage message) override {
    std::lock_guard lock(store_->mutex);
    store_->pending.push_back(std::move(message));
    store_->persist_locked();
    return {};
  }

  Status send_batch(std::vector<QueueMessage> messages) override {
    std::lock_guard lock(store_->mutex);
    for (auto& m : messages) store_->pending.push_back(std::move(m));
    store_->persist_locked();
    return {};
  }

 private:
  std::shared_ptr<MemoryQueueStore> store_;
};

class MemoryConsumer : public PausableConsumer {
 public:
  MemoryConsumer(std::shared_ptr<MemoryQueueStore> s, std::string name) : store_(std::move(s)), name_(std::move(name)) {}

  Result<std::optional<QueueMessage>> receive() override {
    if (is_paused()) return std::optional<QueueMessage>{};
    std::lock_guard lock(store_->mutex);
    if (store_->pending.empty()) return std::optional<QueueMessage>{};
    QueueMessage m = std::move(store_->pending.front());
    store_->pending.pop_front();
    store_->in_flight[name_].push_back(m);
    store_->persist_locked();
    return std::optional<QueueMessage>(std::move(m));
  }

  Status ack(std::string_view message_id) override {
    std::lock_guard lock(store_->mutex);
    auto it = store_->in_flight.find(name_);
    if (it == store_->in_flight.end()) return {};
    auto& q = it->second;
    for (auto m = q.begin(); m != q.end(); ++m) {
      if (m->id == message_id) {
        q.erase(m);
        break;
      }
    }
    return {};
  }

  Status nack(std::string_view message_id) override {
    std::lock_guard lock(store_->mutex);
    auto it = store_->in_flight.find(name_);
    if (it == store_->in_flight.end()) return {};
    auto& q = it->second;
    for (auto m = q.begin(); m != q.end(); ++m) {
      if (m->id != message_id) continue;
      QueueMessage back = std::move(*m);
      q.erase(m);
      if (back.retry_count < UINT32_MAX) ++back.retry_count;
      if (back.retry_count > back.max_retries) {
        store_->dead.push_back(std::move(back));
      } else {
        store_->pending.push_back(std::move(back));
        store_->persist_locked();
      }
      break;
    }
    return {};
  }


 private:
  std::shared_ptr<MemoryQueueStore> store_;
  std::string name_;
};

}  // namespace

MemoryQueueBackend::MemoryQueueBackend(std::string name, std::optional<std::filesystem::path> persistence_path)
    : name_(std::move(name)), store_(std::make_shared<MemoryQueueStore>()) {
  store_->path = std::move(persistence_path);
}

Result<std::unique_ptr<QueueProducer>> MemoryQueueBackend::create_producer(std::string_view) {
  return std::unique_ptr<QueueProducer>(std::make_unique<MemoryProducer>(store_));
}

Result<std::unique_ptr<QueueConsumer>> MemoryQueueBackend::create_consumer(std::string_view queue_name) {
  return std::unique_ptr<QueueConsumer>(std::make_unique<MemoryConsumer>(store_, std::string(queue_name)));
}

Result<QueueStats> MemoryQueueBackend::get_stats(std::string_view) {
  std::lock_guard lock(store_->mutex);
  QueueStats s;
  s.queue_name = name_;
  s.message_count = store_->pending.size();
  s.consumer_count = static_cast<std::uint32_t>(store_->in_flight.size());
  s.producer_count = 1;
  return s;
}

Status MemoryQueueBackend::purge_queue(std::string_view) {
  std::lock_guard lock(store_->mutex);
  store_->pending.clear();
  store_->in_flight.clear();
  store_->dead.clear();
  if (store_->path) {
    if (::unlink(store_->path->c_str()) != 0 && errno != ENOENT)
      return fail(Error::other(std::string("Failed to clear persistence: ") + std::strerror(errno)));
  }
  return {};
}

Status MemoryQueueBackend::delete_queue() { return purge_queue(name_); }

std::deque<QueueMessage> MemoryQueueBackend::dead_letters() const {
  std::lock_guard lock(store_->mutex);
  return store_->dead;
}

}  // namespace zorv::queue
