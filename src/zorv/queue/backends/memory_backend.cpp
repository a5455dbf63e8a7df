#include "zorv/queue/backends/memory_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "zorv/util/random.h"

namespace zorv::queue {

// The waiting messages' JSON texts, kept so that a rewrite of the file
// serialises only what changed. Each message's text is followed by ',';
// text_[start_] is one slot byte before the front message, so the whole
// array is one contiguous range once the slot becomes '[' and the last ','
// becomes ']'.
class PendingText {
 public:
  void push_back(const QueueMessage& m) {
    const std::size_t before = text_.size();
    if (append_message_json(text_, m)) {
      text_ += ',';
      sizes_.push_back(text_.size() - before);
    } else {
      sizes_.push_back(kUnwritable);
      ++unwritable_;
    }
  }
  void pop_front() {
    const std::size_t n = sizes_.front();
    sizes_.pop_front();
    if (n == kUnwritable) {
      --unwritable_;
      return;
    }
    start_ += n;
    // Drop the consumed front once it is most of the buffer: each byte is
    // moved at most once more, so the cost stays proportional to the change.
    if (start_ >= 65536 && start_ * 2 >= text_.size()) {
      text_.erase(0, start_);
      start_ = 0;
    }
  }
  void clear() {
    text_.assign(1, ',');
    start_ = 0;
    sizes_.clear();
    unwritable_ = 0;
  }
  // A message without a JSON form (a timestamp before 1970) means the file
  // cannot mirror the queue; it is then left as it was.
  bool writable() const noexcept { return unwritable_ == 0; }
  // Calls write(data, size) with the whole array "[…]".
  template <class Write>
  bool write_array(Write&& write) {
    if (sizes_.empty()) return write("[]", 2);
    text_[start_] = '[';
    text_.back() = ']';
    const bool ok = write(text_.data() + start_, text_.size() - start_);
    text_.back() = ',';
    return ok;
  }

 private:
  static constexpr std::size_t kUnwritable = static_cast<std::size_t>(-1);
  std::string text_ = ",";
  std::size_t start_ = 0;
  std::deque<std::size_t> sizes_;  // per waiting message, front first
  std::size_t unwritable_ = 0;
};

struct MemoryQueueStore {
  std::optional<std::filesystem::path> path;
  mutable std::mutex mutex;
  std::deque<QueueMessage> pending;
  PendingText pending_text;  // kept in step with `pending` when there is a path
  // consumer name -> messages handed out and not yet settled
  std::map<std::string, std::deque<QueueMessage>, std::less<>> in_flight;
  std::deque<QueueMessage> dead;
  // Counts changes of `pending` (under `mutex`).
  std::uint64_t change = 0;

  // One file replacement at a time, in change order. `file_mutex` is taken
  // before `mutex` and guards `writing` and `mirrored`; it is not held during
  // a replacement, so a change that one covers returns when it ends.
  std::mutex file_mutex;
  std::condition_variable file_done;
  bool writing = false;
  // The last change the file is known to include.
  std::uint64_t mirrored = 0;

  void push_pending(QueueMessage m) {
    if (path) pending_text.push_back(m);
    pending.push_back(std::move(m));
  }
  QueueMessage pop_pending() {
    if (path) pending_text.pop_front();
    QueueMessage m = std::move(pending.front());
    pending.pop_front();
    return m;
  }
  // Marks a change of `pending` (caller holds `mutex`); pass the result to
  // `mirror` once `mutex` is released.
  std::uint64_t changed_locked() { return ++change; }

  // Returns once the file holds `pending` as of change `upto` or later.
  // Concurrent changes share one replacement: a waiter whose change is not
  // yet covered writes the newest state once the replacement in progress
  // ends, and those whose change it included return then. The temporary file
  // is written under `mutex` (a consistent view without a copy); the slow
  // part — fsync, rename, fsync of the directory — runs with no lock held.
  // Failures are swallowed: the mirror never fails the operation.
  void mirror(std::uint64_t upto);
};

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  std::size_t off = 0;
  while (off < size) {
    ssize_t n = ::write(fd, data + off, size - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

std::filesystem::path directory_of(const std::filesystem::path& target) {
  auto dir = target.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  char rnd[17];
  std::snprintf(rnd, sizeof rnd, "%016llx", static_cast<unsigned long long>(util::random_u64()));
  return directory_of(target) / ("." + target.filename().string() + ".tmp." + rnd);
}

// Makes `tmp` the file at `target` durably: fsync, close, rename, fsync of
// the directory. Closes `fd`; removes `tmp` on failure.
void commit_replacement(int fd, const std::filesystem::path& tmp, const std::filesystem::path& target) {
  bool ok = ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return;
  }
  int dfd = ::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

void MemoryQueueStore::mirror(std::uint64_t upto) {
  if (!path) return;
  std::unique_lock file_lock(file_mutex);
  file_done.wait(file_lock, [&] { return mirrored >= upto || !writing; });
  if (mirrored >= upto) return;
  writing = true;
  file_lock.unlock();
  std::uint64_t covered;
  int fd = -1;
  std::filesystem::path tmp;
  {
    std::lock_guard lock(mutex);
    covered = change;
    if (pending_text.writable()) {
      tmp = temporary_beside(*path);
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0 && !pending_text.write_array([fd](const char* data, std::size_t size) {
            return write_all(fd, data, size);
          })) {
        ::close(fd);
        ::unlink(tmp.c_str());
        fd = -1;
      }
    }
  }
  if (fd >= 0) commit_replacement(fd, tmp, *path);
  file_lock.lock();
  mirrored = covered;
  writing = false;
  file_lock.unlock();
  file_done.notify_all();
}

namespace {

class MemoryProducer : public QueueProducer {
 public:
  explicit MemoryProducer(std::shared_ptr<MemoryQueueStore> s) : store_(std::move(s)) {}

  Status send(QueueMessage message) override {
    std::uint64_t change;
    {
      std::lock_guard lock(store_->mutex);
      store_->push_pending(std::move(message));
      change = store_->changed_locked();
    }
    store_->mirror(change);
    return {};
  }

  Status send_batch(std::vector<QueueMessage> messages) override {
    std::uint64_t change;
    {
      std::lock_guard lock(store_->mutex);
      for (auto& m : messages) store_->push_pending(std::move(m));
      change = store_->changed_locked();
    }
    store_->mirror(change);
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
    std::optional<QueueMessage> m;
    std::uint64_t change;
    {
      std::lock_guard lock(store_->mutex);
      if (store_->pending.empty()) return std::optional<QueueMessage>{};
      m = store_->pop_pending();
      store_->in_flight[name_].push_back(*m);
      change = store_->changed_locked();
    }
    store_->mirror(change);
    return m;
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
    std::uint64_t change = 0;
    {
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
          store_->push_pending(std::move(back));
          change = store_->changed_locked();
        }
        break;
      }
    }
    if (change != 0) store_->mirror(change);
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
  // After any replacement in progress, and with none starting meanwhile, so
  // none can bring the file back after its removal.
  std::unique_lock file_lock(store_->file_mutex);
  store_->file_done.wait(file_lock, [&] { return !store_->writing; });
  std::lock_guard lock(store_->mutex);
  store_->pending.clear();
  store_->pending_text.clear();
  store_->in_flight.clear();
  store_->dead.clear();
  store_->mirrored = store_->changed_locked();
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
