#include "zorv/log/logger.h"

#include <pthread.h>

#include <cstdlib>
#include <iterator>
#include <new>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "zorv/log/sampling.h"
#include "zorv/rt/host_signals.h"

namespace zorv {
namespace {

// Loggers still alive, so that a normal process exit can flush them all.
// Leaked on purpose: it must outlive every static that holds a logger.
struct LiveLoggers {
  std::mutex mutex;
  std::unordered_set<Logger*> loggers;
};

LiveLoggers& live_loggers() {
  static auto* live = new LiveLoggers;
  return *live;
}

void stop_all_at_exit() {
  auto& live = live_loggers();
  std::lock_guard lock(live.mutex);
  for (Logger* logger : live.loggers) logger->stop();
}

void register_logger(Logger* logger, void (*prepare)(), void (*parent)(), void (*child)()) {
  static std::once_flag hook;
  std::call_once(hook, [&] {
    std::atexit(stop_all_at_exit);
    pthread_atfork(prepare, parent, child);
  });
  auto& live = live_loggers();
  std::lock_guard lock(live.mutex);
  live.loggers.insert(logger);
}

void unregister_logger(Logger* logger) {
  auto& live = live_loggers();
  std::lock_guard lock(live.mutex);
  live.loggers.erase(logger);
}

}  // namespace

Logger::Logger(PrivateTag, const LogConfig& config, FileSystem file_system, std::shared_ptr<const util::Clock> clock,
               std::chrono::milliseconds flush_interval)
    : config_(config),
      settings_(FlushSettings::from(config, std::move(file_system))),
      clock_(std::move(clock)),
      flush_interval_(flush_interval) {
  queue_.reserve(16);
  spare_.reserve(kSpareChunks);
}

std::shared_ptr<Logger> Logger::create(const LogConfig& config, FileSystem file_system,
                                       std::shared_ptr<const util::Clock> clock,
                                       std::chrono::milliseconds flush_interval) {
  if (!clock) clock = std::shared_ptr<const util::Clock>(&util::system_clock_source(), [](const util::Clock*) {});
  auto logger = std::make_shared<Logger>(PrivateTag{}, config, std::move(file_system), std::move(clock),
                                         flush_interval);
  try {
    rt::HostSignalsBlocked no_host_signals;
    logger->flusher_ = std::thread([raw = logger.get()] { raw->flush_loop(); });
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("failed to spawn thread: ") + e.what());
  }
  register_logger(logger.get(), [] { before_fork(); }, [] { after_fork_in_parent(); },
                  [] { after_fork_in_child(); });
  return logger;
}

// In the order stop() takes them: the list, then each logger's join and queue locks.
void Logger::before_fork() noexcept {
  auto& live = live_loggers();
  live.mutex.lock();
  for (Logger* logger : live.loggers) {
    logger->join_mutex_.lock();
    logger->mutex_.lock();
  }
}

void Logger::after_fork_in_parent() noexcept {
  auto& live = live_loggers();
  for (Logger* logger : live.loggers) {
    logger->mutex_.unlock();
    logger->join_mutex_.unlock();
  }
  live.mutex.unlock();
}

void Logger::after_fork_in_child() noexcept {
  auto& live = live_loggers();
  for (Logger* logger : live.loggers) {
    // The flusher and the waiter on wake_ stayed in the parent: their handle
    // and the condition's count of waiters are dropped unjoined, unwoken.
    new (&logger->flusher_) std::thread();
    new (&logger->wake_) std::condition_variable();
    // Queued records are the parent's to write.
    for (Chunk& chunk : logger->queue_) chunk.clear();
    logger->recycle_locked(logger->queue_);
    logger->queue_.clear();
    logger->queued_ = 0;
    logger->child_needs_flusher_ = !logger->stopping_;
    logger->mutex_.unlock();
    logger->join_mutex_.unlock();
  }
  live.mutex.unlock();
}

void Logger::start_flusher_in_child() noexcept {
  std::lock_guard join_lock(join_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || flusher_.joinable()) return;
  }
  try {
    rt::HostSignalsBlocked no_host_signals;
    flusher_ = std::thread([this] { flush_loop(); });
  } catch (...) {
    // No thread: stop() or the release writes the records.
  }
}

Logger::~Logger() {
  unregister_logger(this);
  stop();
  drain_on_caller();
}

void Logger::log(LogLevel level, std::string_view target, std::string_view message) noexcept {
  // A record below the level costs this one comparison.
  if (level < config_.level) return;
  if (!should_sample(config_.sampling_default, target)) return;
  try {
    LogRecord record;
    record.level = level;
    auto now = clock_->wall();
    record.unix_ms = util::before_unix_epoch(now) ? 0 : util::unix_millis(now);
    record.target.assign(target);
    record.message.assign(message);
    if (const auto& context = LogContext::entries(); !context.empty())
      record.context.assign(context.begin(), context.end());

    std::size_t queued;
    bool start_flusher;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || queue_.back().size() >= kChunkRecords) {
        if (!spare_.empty()) {
          queue_.push_back(std::move(spare_.back()));
          spare_.pop_back();
        } else {
          Chunk chunk;
          chunk.reserve(kChunkRecords);
          queue_.push_back(std::move(chunk));
        }
      }
      queue_.back().push_back(std::move(record));
      queued = ++queued_;
      start_flusher = std::exchange(child_needs_flusher_, false);
    }
    if (start_flusher) start_flusher_in_child();
    if (queued == kBatchSize) wake_.notify_one();
  } catch (...) {
    // Out of memory: the record is dropped; a log call never fails.
  }
}

void Logger::flush_loop() {
  std::vector<Chunk> batch;
  batch.reserve(16);
  std::vector<LogRecord> merged;
  auto last_flush = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto now = std::chrono::steady_clock::now();
    if (now - last_flush >= flush_interval_ || queued_ >= kBatchSize) {
      // Take the whole queue; log calls go on with fresh chunks.
      batch.swap(queue_);
      queued_ = 0;
      lock.unlock();
      write_dropping_errors(batch, merged);
      recycle(batch);
      lock.lock();
      last_flush = now;
      continue;
    }
    wake_.wait_until(lock, last_flush + flush_interval_, [this] { return stopping_ || queued_ >= kBatchSize; });
  }
  batch.swap(queue_);
  queued_ = 0;
  lock.unlock();
  write_dropping_errors(batch, merged);
}

void Logger::write_dropping_errors(std::vector<Chunk>& chunks, std::vector<LogRecord>& merged) noexcept {
  auto write = [this](std::vector<LogRecord>& records) noexcept {
    try {
      (void)write_records(records, settings_, *clock_);
    } catch (...) {
      // Out of memory while formatting: these records are lost, later ones are not.
    }
    records.clear();
  };
  // Several chunks are written as one batch, so a flush still checks the
  // rotation once and appends in large pieces.
  if (chunks.size() > 1) {
    try {
      std::size_t total = 0;
      for (const Chunk& chunk : chunks) total += chunk.size();
      merged.reserve(total);
      for (Chunk& chunk : chunks) {
        merged.insert(merged.end(), std::make_move_iterator(chunk.begin()), std::make_move_iterator(chunk.end()));
        chunk.clear();
      }
    } catch (...) {
      // No room to merge: the chunks are written one by one below.
    }
    if (!merged.empty()) write(merged);
  }
  for (Chunk& chunk : chunks)
    if (!chunk.empty()) write(chunk);
}

void Logger::recycle(std::vector<Chunk>& chunks) noexcept {
  {
    std::lock_guard lock(mutex_);
    recycle_locked(chunks);
  }
  // The rest are freed outside the lock.
  chunks.clear();
}

void Logger::recycle_locked(std::vector<Chunk>& chunks) noexcept {
  // spare_ has room for kSpareChunks, so these moves never allocate.
  while (!chunks.empty() && spare_.size() < kSpareChunks) {
    spare_.push_back(std::move(chunks.back()));
    chunks.pop_back();
  }
}

void Logger::stop() noexcept {
  std::lock_guard join_lock(join_mutex_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (flusher_.joinable())
    flusher_.join();
  else
    drain_on_caller();  // a child that never started its own flusher
}

void Logger::drain_on_caller() noexcept {
  // Records logged after stop() (after the exit hook ran) are written here.
  std::vector<Chunk> rest;
  {
    std::lock_guard lock(mutex_);
    rest.swap(queue_);
  }
  std::vector<LogRecord> merged;
  write_dropping_errors(rest, merged);
}

}  // namespace zorv
