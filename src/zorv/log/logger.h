// log/ — the logger: levels, sampling, records, their text and JSON lines, and
// the writer behind the flusher thread. Uses: base, util, rt, config, fs. Start
// reading at logger.h, then format.h.
//
// zorv::Logger — the application's logger.
//
// A log call runs on the caller's thread and never touches the disk: it
// compares the level, makes the sampling decision by target, reads the wall
// clock, copies the thread's log context and appends the record to an
// in-memory queue under a short lock. One flusher thread per logger, started
// by `create`, takes the whole queue every 500 ms (on the monotonic clock),
// and at once when 1000 records are queued, and writes it to the console and
// the log file (see writer.h). A slow or failing disk never holds up or fails
// a log call; write failures are dropped by the flusher.
//
// Ownership and threads: a logger is shared through std::shared_ptr by the
// service context, the runtime and the Python objects; any number of threads
// may log through it at once, and records keep the order of their log calls.
// Releasing the last handle writes every queued record and joins the flusher
// (the flusher never calls back into the host, so joining needs no
// interpreter lock). At a normal process exit every live logger does the
// same, so no accepted record is lost.
//
// Across fork(): the records queued at the fork are the parent's, which
// writes them; a child drops its copies of them. A child that logs starts a
// flusher of its own with its first record, and its records are written at
// its normal exit like the parent's. Every lock a log call, the flusher or
// stop() takes is held around fork(), so a child never finds one taken.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "zorv/fs/file_system.h"
#include "zorv/log/config.h"
#include "zorv/log/record.h"
#include "zorv/log/writer.h"
#include "zorv/util/clock.h"

namespace zorv {

class Logger {
 public:
  // Queue length at which a flush is due at once.
  static constexpr std::size_t kBatchSize = 1000;
  // Time between flushes.
  static constexpr std::chrono::milliseconds kFlushInterval{500};

  // Builds a logger from a copy of `config` (later changes to it do not reach
  // the logger) and starts its flusher thread. `clock` gives the wall time of
  // records and rotations (the system clock when null). Throws
  // std::runtime_error "failed to spawn thread: {}" when the system refuses
  // the thread: that failure is unrecoverable for the calling operation.
  // `flush_interval` is for tests that must tell the two triggers apart.
  static std::shared_ptr<Logger> create(const LogConfig& config, FileSystem file_system,
                                        std::shared_ptr<const util::Clock> clock = nullptr,
                                        std::chrono::milliseconds flush_interval = kFlushInterval);

  // Writes every queued record and joins the flusher thread.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Queues one record, or drops it when its level is below the configured
  // one or sampling refuses its target. Never fails, never waits for the disk.
  void log(LogLevel level, std::string_view target, std::string_view message) noexcept;
  // The same as `log` (the name the host bindings use).
  void log_str(LogLevel level, std::string_view target, std::string_view message) noexcept {
    log(level, target, message);
  }
  void debug(std::string_view target, std::string_view message) noexcept { log(LogLevel::Debug, target, message); }
  void info(std::string_view target, std::string_view message) noexcept { log(LogLevel::Info, target, message); }
  void warn(std::string_view target, std::string_view message) noexcept { log(LogLevel::Warn, target, message); }
  void error(std::string_view target, std::string_view message) noexcept { log(LogLevel::Error, target, message); }

  // The settings the logger was built with.
  const LogConfig& config() const noexcept { return config_; }
  const FileSystem& file_system() const noexcept { return settings_.file_system; }

  // Stops the flusher after a last flush of everything queued; records
  // logged later are written when the logger is released. Idempotent; used
  // at process exit.
  void stop() noexcept;

 private:
  struct PrivateTag {};

 public:
  Logger(PrivateTag, const LogConfig& config, FileSystem file_system, std::shared_ptr<const util::Clock> clock,
         std::chrono::milliseconds flush_interval);

 private:
  void flush_loop();
  void drain_on_caller() noexcept;
  // Starts a flusher in a child that logs; without a thread the records
  // wait for stop() or the release.
  void start_flusher_in_child() noexcept;
  static void before_fork() noexcept;
  static void after_fork_in_parent() noexcept;
  static void after_fork_in_child() noexcept;

  // The queue is a list of chunks of at most kChunkRecords records each:
  // it grows by adding a chunk, never by moving the records already queued,
  // and the flusher takes the whole list at once.
  using Chunk = std::vector<LogRecord>;
  static constexpr std::size_t kChunkRecords = 4096;
  // Written chunks kept (emptied, with their capacity) for the next log calls.
  static constexpr std::size_t kSpareChunks = 4;

  // Writes and empties `chunks`, merging them into `merged` (kept by the
  // caller for its capacity).
  void write_dropping_errors(std::vector<Chunk>& chunks, std::vector<LogRecord>& merged) noexcept;
  void recycle(std::vector<Chunk>& chunks) noexcept;
  // The same with mutex_ held; leaves what spare_ has no room for in `chunks`.
  void recycle_locked(std::vector<Chunk>& chunks) noexcept;

  const LogConfig config_;
  FlushSettings settings_;
  std::shared_ptr<const util::Clock> clock_;
  const std::chrono::milliseconds flush_interval_;

  std::mutex mutex_;  // guards queue_, queued_, spare_ and stopping_
  std::condition_variable wake_;
  std::vector<Chunk> queue_;
  std::size_t queued_ = 0;
  std::vector<Chunk> spare_;
  bool stopping_ = false;
  bool child_needs_flusher_ = false;  // forked, and no flusher started since

  std::mutex join_mutex_;  // serialises stop() between the exit hook and release
  std::thread flusher_;
};

}  // namespace zorv
