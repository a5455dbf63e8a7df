/*
 * Runs a whole Logger against a temporary directory and reads the log file back. Logging calls put
 * records in a queue, and a background flusher writes them once a batch of 1000 has gathered or
 * the interval has passed. What is left is written when the last handle is released or when the
 * process exits normally. Most tests set an interval of an hour, so they control which of these
 * triggers can fire, and they must release the logger before they read the file. The later tests
 * put load on the queue to show that no record is lost, doubled or moved within its thread.
 */
#include "zorv/log/logger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "fs/test_dir.h"
#include "support/signal_takers.h"
#include "zorv/util/json.h"

namespace zorv {
namespace {

namespace sfs = std::filesystem;
using namespace std::chrono_literals;
using testing::entries;
using testing::slurp;
using testing::TestDir;

// Long enough that only the batch trigger or the release can flush.
constexpr auto kNever = std::chrono::milliseconds(std::chrono::hours(1));

// JSON is the default here because records_of parses every line; tests of the text form pass
// false. The console is off so that the file is the one output.
LogConfig file_only(bool json = true) {
  LogConfig c;
  c.console_enabled = false;
  c.json_format = json;
  c.color_blocks = false;
  return c;
}

// getline drops the line feeds, so a file ending in one gives no extra empty entry. Text after the
// last line feed would still count as a line.
std::vector<std::string> lines_of(const sfs::path& p) {
  std::vector<std::string> lines;
  std::istringstream in(slurp(p));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<nlohmann::json> records_of(const sfs::path& p) {
  std::vector<nlohmann::json> out;
  for (const auto& line : lines_of(p)) out.push_back(util::json_parse(line).value());
  return out;
}

// Polls for the flusher's work; the bound is generous and only guards a hang.
bool wait_for_lines(const sfs::path& p, std::size_t n) {
  // 2000 rounds of 5 ms allow about ten seconds. The file is looked for first because it does not
  // exist until the first flush creates it.
  for (int i = 0; i < 2000; ++i) {
    if (sfs::exists(p) && lines_of(p).size() >= n) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The flusher leaves a signal sent to the process to the host's threads.
TEST(Logger, TheFlusherTakesNoProcessSignal) {
  TestDir dir;
  // The handle lives until the end of the test, so the flusher is still there while the other
  // threads are examined.
  auto logger = Logger::create(file_only(), FileSystem(dir.path()), nullptr, kNever);
  for (int sig : {SIGINT, SIGTERM})
    EXPECT_EQ(testing::other_threads_taking(sig), std::vector<std::string>{}) << strsignal(sig);
}

TEST(Logger, LevelFilter) {
  TestDir dir;
  auto config = file_only();
  // The level is a lower bound: Warn lets Warn and Error through and drops Debug and Info.
  config.level = LogLevel::Warn;
  auto logger = Logger::create(config, FileSystem(dir.path()), nullptr, kNever);
  logger->debug("app", "d");
  logger->info("app", "started");
  logger->warn("app", "low disk");
  logger->error("app", "failed");
  // Releasing the handle is what writes the file here. Two records are far below the batch size
  // and the interval is an hour, so a read before this point would find nothing.
  logger.reset();
  auto recs = records_of(dir / ".zor/logs/zor.log");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["message"], "low disk");
  EXPECT_EQ(recs[0]["level"], "WARN");
  EXPECT_EQ(recs[1]["message"], "failed");
}

TEST(Logger, SamplingZeroStillPassesTheAlwaysTargets) {
  TestDir dir;
  auto config = file_only();
  config.sampling_default = 0.0f;
  auto logger = Logger::create(config, FileSystem(dir.path()), nullptr, kNever);
  // Each round keeps two of its three records even at rate 0, so 100 rounds leave 200. They
  // alternate, with "error" at even positions and "cache_miss" at odd ones.
  for (int i = 0; i < 100; ++i) {
    logger->info("app", "dropped");
    logger->info("error", "kept");
    logger->info("cache_miss", "kept");
  }
  logger.reset();
  auto recs = records_of(dir / ".zor/logs/zor.log");
  ASSERT_EQ(recs.size(), 200u);
  for (std::size_t i = 0; i < recs.size(); ++i)
    EXPECT_EQ(recs[i]["target"], i % 2 == 0 ? "error" : "cache_miss") << i;
}

TEST(Logger, ExactlyTheFiveFieldsWithEventEqualToTarget) {
  TestDir dir;
  auto clock = std::make_shared<util::ManualClock>(std::chrono::system_clock::time_point(1700000000042ms));
  auto logger = Logger::create(file_only(), FileSystem(dir.path()), clock, kNever);
  logger->info("app", "started");
  // The clock moves while the first record is still queued. That record must keep 1700000000.042Z,
  // which shows that the time is taken when a record is logged and not when it is written. The new
  // time lies before 1970 and prints as 0.000Z.
  clock->set_wall(std::chrono::system_clock::time_point(-3600s));
  logger->error("ZORV.Runtime", "before 1970");
  logger.reset();
  EXPECT_EQ(lines_of(dir / ".zor/logs/zor.log"),
            (std::vector<std::string>{
                R"({"event":"app","level":"INFO","message":"started","target":"app","timestamp":"1700000000.042Z"})",
                R"({"event":"ZORV.Runtime","level":"ERROR","message":"before 1970","target":"ZORV.Runtime","timestamp":"0.000Z"})",
            }));
}

TEST(Logger, TextLinesThroughTheLogger) {
  TestDir dir;
  auto clock = std::make_shared<util::ManualClock>(std::chrono::system_clock::time_point(1700000000042ms));
  auto config = file_only(false);
  config.color_blocks = true;
  auto logger = Logger::create(config, FileSystem(dir.path()), clock, kNever);
  logger->warn("app", "low disk");
  logger.reset();
  EXPECT_EQ(slurp(dir / ".zor/logs/zor.log"),
            "\xF0\x9F\x9F\xA8 | 1700000000.042Z | WARN  | app | event=app | low disk | event=\"app\"\n");
}

TEST(Logger, ThousandQueuedRecordsAreWrittenWithoutTheInterval) {
  TestDir dir;
  auto logger = Logger::create(file_only(), FileSystem(dir.path()), nullptr, kNever);
  // The thousandth record completes a batch and wakes the flusher. The logger is still held while
  // the file is read, so the release cannot be what wrote it.
  for (int i = 0; i < 1000; ++i) logger->info("app", "burst " + std::to_string(i));
  ASSERT_TRUE(wait_for_lines(dir / ".zor/logs/zor.log", 1000));
  auto recs = records_of(dir / ".zor/logs/zor.log");
  ASSERT_EQ(recs.size(), 1000u);
  EXPECT_EQ(recs.front()["message"], "burst 0");
  EXPECT_EQ(recs.back()["message"], "burst 999");
}

TEST(Logger, IntervalFlushWritesASingleRecord) {
  TestDir dir;
  // No interval is passed, so the default of create() applies and has to write this single record
  // while the handle is still held.
  auto logger = Logger::create(file_only(), FileSystem(dir.path()));
  logger->info("app", "one");
  ASSERT_TRUE(wait_for_lines(dir / ".zor/logs/zor.log", 1));
  EXPECT_EQ(records_of(dir / ".zor/logs/zor.log").at(0)["message"], "one");
}

TEST(Logger, RecordLoggedJustBeforeTheLastHandleGoesIsWritten) {
  TestDir dir;
  auto logger = Logger::create(file_only(), FileSystem(dir.path()), nullptr, kNever);
  // Both handles share one logger and one queue, so dropping the first must neither flush nor stop
  // anything. The directory would appear with the first write, which makes its absence proof that
  // none has happened.
  auto copy = logger;
  logger->info("app", "first");
  copy->info("app", "last words");
  logger.reset();
  EXPECT_FALSE(sfs::exists(dir / ".zor"));  // a copy is still alive, nothing flushed yet
  copy.reset();
  auto recs = records_of(dir / ".zor/logs/zor.log");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["message"], "first");
  EXPECT_EQ(recs[1]["message"], "last words");
}

TEST(Logger, FileDisabledCreatesNothing) {
  TestDir dir;
  auto config = file_only();
  config.file_enabled = false;
  auto logger = Logger::create(config, FileSystem(dir.path()), nullptr, kNever);
  // 1500 records pass the batch trigger of 1000 and leave some for the release, so both ways of
  // flushing run with the file disabled.
  for (int i = 0; i < 1500; ++i) logger->error("app", "x");
  logger.reset();
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(Logger, ManyThreadsKeepTheirOwnOrder) {
  TestDir dir;
  auto logger = Logger::create(file_only(), FileSystem(dir.path()));
  // 4 threads with 3000 records each make 12000, enough for many batches. Records of different
  // threads may mix in any way; the order is fixed only within one thread.
  constexpr int kThreads = 4, kEach = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([logger, t] {
      for (int i = 0; i < kEach; ++i) logger->info("t" + std::to_string(t), std::to_string(i));
    });
  // The threads hold handles of their own, so they must have ended before reset() can be the last
  // release that writes the rest.
  for (auto& th : threads) th.join();
  logger.reset();
  auto recs = records_of(dir / ".zor/logs/zor.log");
  ASSERT_EQ(recs.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& r : recs) {
    // Target "t2" gives thread 2, whose message must equal next[2]. A lost, doubled or moved
    // record breaks this count.
    int t = std::stoi(r["target"].get<std::string>().substr(1));
    EXPECT_EQ(std::stoi(r["message"].get<std::string>()), next[t]++);
  }
}

TEST(Logger, QueuedRecordsSurviveANormalExit) {
  TestDir dir;
  const sfs::path root = dir.path();
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test directory
  EXPECT_EXIT(
      {
        // Never released: only the exit hook can write this record.
        static auto* leaked = new std::shared_ptr<Logger>(Logger::create(file_only(), FileSystem(root), nullptr, kNever));
        (*leaked)->info("app", "at exit");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The child process wrote this file; the parent has not created a logger in this test.
  auto recs = records_of(dir / ".zor/logs/zor.log");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["message"], "at exit");
}

TEST(Logger, KeepsItsOwnCopyOfTheSettings) {
  TestDir dir;
  auto config = file_only();
  auto logger = Logger::create(config, FileSystem(dir.path()), nullptr, kNever);
  // Changed after create(), so a logger that kept a reference to the caller's settings would now
  // report false.
  config.json_format = false;
  EXPECT_TRUE(logger->config().json_format);
  EXPECT_EQ(logger->file_system(), FileSystem(dir.path()));
}

// Checks that `lines` (JSON records whose target is "t{thread}" and message
// the thread's sequence number) hold every thread's 0..each-1 once, in order.
void expect_every_record_once_in_order(const std::vector<std::string>& lines, int threads, int each,
                                       const std::string& where) {
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(threads) * each) << where;
  std::vector<int> next(threads, 0);
  for (const auto& line : lines) {
    auto rec = util::json_parse(line);
    // ASSERT_* returns from this function alone, not from the calling test, and it needs the void
    // return type. The first bad line therefore ends the check without a flood of later failures.
    ASSERT_TRUE(rec) << where << ": " << line;
    const int t = std::stoi((*rec)["target"].get<std::string>().substr(1));
    // The range must be checked before next[t] is read, since a damaged target could otherwise
    // index outside the vector.
    ASSERT_TRUE(t >= 0 && t < threads) << where << ": " << line;
    ASSERT_EQ(std::stoi((*rec)["message"].get<std::string>()), next[t]) << where << ": thread " << t;
    ++next[t];
  }
}

// Records logged after stop() wait for the release, which writes them all at
// once: whole chunks of the queue, one record either side of a chunk's end.
TEST(Logger, ReleaseWritesEveryRecordQueuedAfterStopAtChunkBoundaries) {
  // The chunk edges tried lie at multiples of 4096: one below, on and above 4096 and 8192, then
  // 12288 (3 chunks) and 20481 (5 chunks and one record). 999 and 1000 lie around the batch
  // trigger.
  for (int n : {1, 999, 1000, 4095, 4096, 4097, 8191, 8192, 8193, 12288, 20481}) {
    TestDir dir;
    auto logger = Logger::create(file_only(), FileSystem(dir.path()), nullptr, kNever);
    logger->stop();
    for (int i = 0; i < n; ++i) logger->info("t0", std::to_string(i));
    logger.reset();
    expect_every_record_once_in_order(lines_of(dir / ".zor/logs/zor.log"), 1, n, "n " + std::to_string(n));
  }
}

// The log file is a pipe nobody reads at first, so the first flush stalls in
// opening it while many threads go on logging into more and more chunks; the
// reader starts while they log, and the logger is stopped while they log.
// Every record arrives once, each thread's in its own order.
TEST(Logger, ManyThreadsBehindAStalledFlushLoseAndReorderNothing) {
  using Clock = std::chrono::steady_clock;
  // With 8 threads these make 8192, 32768 and 40000 records: 2 and 8 whole chunks of 4096, and a
  // total that ends inside a chunk.
  for (int each : {1024, 4096, 5000}) {
    const std::string where = "each " + std::to_string(each);
    TestDir dir;
    const sfs::path logs = dir / ".zor/logs";
    sfs::create_directories(logs);
    // Opening a named pipe for writing blocks until somebody opens it for reading, which is what
    // stalls the flusher. It must be in place before the logger starts, or a regular file would be
    // created instead.
    ASSERT_EQ(::mkfifo((logs / "zor.log").c_str(), 0600), 0);
    auto logger = Logger::create(file_only(), FileSystem(dir.path()), nullptr, kNever);
    constexpr int kThreads = 8;
    std::atomic<int> logged{0};
    std::vector<std::thread> producers;
    // The logger is captured by reference, so the producers hold no handle. They must be joined
    // before reset() below empties the variable they use.
    for (int t = 0; t < kThreads; ++t)
      producers.emplace_back([&, t] {
        for (int i = 0; i < each; ++i) {
          logger->info("t" + std::to_string(t), std::to_string(i));
          ++logged;
        }
      });
    // A bound against hanging: the waits and the reader give up after 60 seconds, and the
    // ASSERT_LT further down turns that into a failure.
    const auto deadline = Clock::now() + 60s;
    auto wait_logged = [&](int n) {
      while (logged.load() < n && Clock::now() < deadline) std::this_thread::sleep_for(100us);
    };
    // For 1024 records per thread this waits for 8192 * 2 / 5 = 3276 of them, well past the 1000
    // that start a flush, so more chunks fill up behind the stalled one.
    wait_logged(kThreads * each * 2 / 5);
    // The flusher waits for a reader from here on; the reader never blocks.
    const int fd = ::open((logs / "zor.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::atomic<bool> released{false};
    std::string text;
    std::thread reader([&] {
      char buf[65536];
      while (Clock::now() < deadline) {
        // On this non-blocking pipe 0 means that no writer has it open, and -1 that a writer does
        // but has sent nothing new. A 0 can also come between two flushes, so it ends the loop
        // only once the logger has been released.
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r > 0) {
          text.append(buf, static_cast<std::size_t>(r));
        } else if (r == 0 && released.load()) {
          break;  // no writer left and none to come
        } else {
          std::this_thread::sleep_for(200us);
        }
      }
    });
    wait_logged(kThreads * each * 7 / 10);
    logger->stop();  // while the threads still log
    for (auto& th : producers) th.join();
    // The release writes what is still queued, and only then may the flag be set. Set earlier, it
    // could let the reader stop at a gap between two writes and lose the rest.
    logger.reset();
    released = true;
    reader.join();
    ::close(fd);
    ASSERT_LT(Clock::now(), deadline) << where;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    expect_every_record_once_in_order(lines, kThreads, each, where);
  }
}

}  // namespace
}  // namespace zorv
