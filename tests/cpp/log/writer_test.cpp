/*
 * Calls write_records directly, with no queue or background thread, and checks the bytes it leaves
 * in the file and on the console. A call takes a batch, a set of FlushSettings and a clock; it
 * rotates the file first if that is due, then appends one line per record and empties the batch.
 * Record times come from the records, while the clock supplies the suffix of a rotated file.
 * Because the batch is used up, each call in a test needs a new one.
 */
#include "zorv/log/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs/test_dir.h"

namespace zorv {
namespace {

namespace sfs = std::filesystem;
using namespace std::chrono_literals;
using testing::entries;
using testing::slurp;
using testing::spit;
using testing::TestDir;

// Serves as record time and, in the first rotation test, as clock time. It therefore shows up as
// 1700000000.042Z in lines and as 1700000000042 in file names.
constexpr std::int64_t kMs = 1700000000042;

LogRecord record(LogLevel level, std::string target, std::string message) {
  LogRecord r;
  r.level = level;
  r.unix_ms = kMs;
  r.target = std::move(target);
  r.message = std::move(message);
  return r;
}

// Starts from the LogConfig defaults, where rotation by size is on with a limit of about 10 MB.
// Tests that want a rotation lower max_bytes.
FlushSettings settings(const sfs::path& root) {
  LogConfig c;
  c.console_enabled = false;
  c.color_blocks = false;
  return FlushSettings::from(c, FileSystem(root));
}

util::ManualClock clock_at(std::int64_t ms) {
  return util::ManualClock(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

TEST(WriteRecords, EmptyBatchTouchesNothing) {
  TestDir dir;
  std::vector<LogRecord> none;
  auto s = settings(dir.path());
  // Success with nothing to write must not even create the log directories.
  ASSERT_TRUE(write_records(none, s, util::system_clock_source()));
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(WriteRecords, FreshAreaGetsDirectoriesAndOneLinePerRecord) {
  TestDir dir;
  // The second message contains a line feed, which must come out escaped so that the record still
  // takes up one line.
  std::vector<LogRecord> batch = {record(LogLevel::Info, "app", "started"),
                                  record(LogLevel::Warn, "db", "two\nlines")};
  auto s = settings(dir.path());
  ASSERT_TRUE(write_records(batch, s, util::system_clock_source()));
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(slurp(dir / ".zor/logs/zor.log"),
            "1700000000.042Z | INFO  | app | event=app | started | event=\"app\"\n"
            "1700000000.042Z | WARN  | db | event=db | two\\nlines | event=\"db\"\n");

  std::vector<LogRecord> more = {record(LogLevel::Error, "app", "x")};
  // The format applies to new lines only. The JSON line is appended after the two text lines,
  // which stay as they are.
  s.json_format = true;
  ASSERT_TRUE(write_records(more, s, util::system_clock_source()));
  EXPECT_EQ(slurp(dir / ".zor/logs/zor.log"),
            "1700000000.042Z | INFO  | app | event=app | started | event=\"app\"\n"
            "1700000000.042Z | WARN  | db | event=db | two\\nlines | event=\"db\"\n"
            R"({"event":"app","level":"ERROR","message":"x","target":"app","timestamp":"1700000000.042Z"})"
            "\n");
}

TEST(WriteRecords, ColourBlocksAndJsonLines) {
  TestDir dir;
  auto s = settings(dir.path());
  s.color_blocks = true;
  std::vector<LogRecord> batch = {record(LogLevel::Warn, "a", "w"), record(LogLevel::Error, "a", "e")};
  ASSERT_TRUE(write_records(batch, s, util::system_clock_source()));
  EXPECT_EQ(slurp(dir / ".zor/logs/zor.log"),
            "\xF0\x9F\x9F\xA8 | 1700000000.042Z | WARN  | a | event=a | w | event=\"a\"\n"
            "\xF0\x9F\x9F\xA5 | 1700000000.042Z | ERROR | a | event=a | e | event=\"a\"\n");

  s.json_format = true;
  // A file name may contain directories; they are created below the logs directory when missing.
  s.file_name = "sub/dir/app.json";
  std::vector<LogRecord> json = {record(LogLevel::Info, "app", "line\nfeed")};
  ASSERT_TRUE(write_records(json, s, util::system_clock_source()));
  EXPECT_EQ(slurp(dir / ".zor/logs/sub/dir/app.json"),
            R"({"event":"app","level":"INFO","message":"line\nfeed","target":"app","timestamp":"1700000000.042Z"})"
            "\n");
}

TEST(WriteRecords, FileDisabledWritesOnlyTheConsole) {
  TestDir dir;
  auto s = settings(dir.path());
  s.file_enabled = false;
  s.console_enabled = true;
  // A pipe stands in for the console. The two short lines fit into its buffer, so the write
  // finishes although nobody is reading yet.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  s.console_fd = fds[1];
  std::vector<LogRecord> batch = {record(LogLevel::Info, "app", "one"), record(LogLevel::Debug, "app", "two")};
  ASSERT_TRUE(write_records(batch, s, util::system_clock_source()));
  ::close(fds[1]);
  char buf[512];
  // One read is enough because both lines are already in the pipe. The Debug record is among them,
  // since records are not filtered by level at this stage.
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
            "1700000000.042Z | INFO  | app | event=app | one | event=\"app\"\n"
            "1700000000.042Z | DEBUG | app | event=app | two | event=\"app\"\n");
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(WriteRecords, BatchLargerThanAChunkKeepsEveryLineInOrder) {
  TestDir dir;
  auto s = settings(dir.path());
  s.file_enabled = true;
  s.console_enabled = true;
  const sfs::path console = dir / "console.txt";
  const int console_fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(console_fd, 0);
  s.console_fd = console_fd;
  std::vector<LogRecord> batch;
  std::string expected;
  // Five lines of 400000 characters make about 2 MB, so the output has to go out in several
  // pieces. A different letter per record makes a lost or swapped piece visible.
  for (char c : std::string("abcde")) {
    batch.push_back(record(LogLevel::Info, "app", std::string(400000, c)));
    expected += "1700000000.042Z | INFO  | app | event=app | " + std::string(400000, c) + " | event=\"app\"\n";
  }
  ASSERT_TRUE(write_records(batch, s, util::system_clock_source()));
  ::close(console_fd);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(slurp(console), expected);
  // The file must hold the same text as the console, so both outputs get every piece.
  EXPECT_EQ(slurp(s.file_system.category_dir("logs") / s.file_name), expected);
}

TEST(WriteRecords, RotationBySizeNeverReplacesARotatedFile) {
  TestDir dir;
  auto s = settings(dir.path());
  // The existing 150 bytes are over this limit, so the first call moves them away before it
  // appends.
  s.max_bytes = 100;
  sfs::create_directories(dir / ".zor/logs");
  const std::string old(150, 'o');
  spit(dir / ".zor/logs/zor.log", old);
  auto clock = clock_at(kMs);

  // With 120 letters the line alone is longer than 100 bytes. It still stays in zor.log after this
  // call, because the size is checked before writing, and it makes the second call rotate again.
  std::vector<LogRecord> first = {record(LogLevel::Info, "app", std::string(120, 'a'))};
  ASSERT_TRUE(write_records(first, s, clock));
  EXPECT_EQ(entries(dir / ".zor/logs"), (std::set<std::string>{"zor.log", "zor.log.1700000000042"}));
  EXPECT_EQ(slurp(dir / ".zor/logs/zor.log.1700000000042"), old);
  const std::string first_line =
      "1700000000.042Z | INFO  | app | event=app | " + std::string(120, 'a') + " | event=\"app\"\n";
  EXPECT_EQ(slurp(dir / ".zor/logs/zor.log"), first_line);

  // Same millisecond again: the earlier rotated file is kept.
  std::vector<LogRecord> second = {record(LogLevel::Info, "app", "b")};
  ASSERT_TRUE(write_records(second, s, clock));
  // The plain suffix is taken by the first rotation, so the second adds ".1" instead of
  // overwriting it.
  EXPECT_EQ(entries(dir / ".zor/logs"),
            (std::set<std::string>{"zor.log", "zor.log.1700000000042", "zor.log.1700000000042.1"}));
  EXPECT_EQ(slurp(dir / ".zor/logs/zor.log.1700000000042"), old);
  EXPECT_EQ(slurp(dir / ".zor/logs/zor.log.1700000000042.1"), first_line);
  EXPECT_EQ(slurp(dir / ".zor/logs/zor.log"), "1700000000.042Z | INFO  | app | event=app | b | event=\"app\"\n");
}

TEST(WriteRecords, RotationSettings) {
  struct Case {
    const char* rotate_when;
    std::uint64_t max_bytes;
    std::uint64_t existing;
    bool rotates;
  };
  // The file rotates once its present size reaches the limit: 100 of 100 does, 99 does not, even
  // though the new line would take it past 100. A limit of 0 turns rotation off. "size" matches in
  // any case but is not trimmed, and other words such as "daily" do not rotate.
  const Case cases[] = {
      {"size", 100, 150, true}, {"SIZE", 100, 150, true}, {"Size", 100, 100, true},
      {"size", 100, 99, false}, {"none", 100, 150, false}, {"daily", 100, 150, false},
      {"size", 0, 150, false},  {" size", 100, 150, false},
  };
  for (const auto& c : cases) {
    TestDir dir;
    auto s = settings(dir.path());
    s.rotate_when = c.rotate_when;
    s.max_bytes = c.max_bytes;
    sfs::create_directories(dir / ".zor/logs");
    spit(dir / ".zor/logs/zor.log", std::string(c.existing, 'x'));
    // A clock at 5000 ms gives the rotated file the name zor.log.5000.
    auto clock = clock_at(5000);
    std::vector<LogRecord> batch = {record(LogLevel::Info, "app", "m")};
    ASSERT_TRUE(write_records(batch, s, clock));
    EXPECT_EQ(sfs::exists(dir / ".zor/logs/zor.log.5000"), c.rotates) << c.rotate_when << " " << c.max_bytes;
    // After a rotation the new file holds just this line; otherwise the line is added to the bytes
    // already there.
    const std::uint64_t line = std::string("1700000000.042Z | INFO  | app | event=app | m | event=\"app\"\n").size();
    EXPECT_EQ(sfs::file_size(dir / ".zor/logs/zor.log"), c.rotates ? line : c.existing + line);
  }
}

TEST(WriteRecords, ClockBefore1970AtRotationFailsTheFlush) {
  TestDir dir;
  auto s = settings(dir.path());
  // 20 existing bytes against a limit of 10 make a rotation due, and that needs the clock for the
  // file name. A time before 1970 cannot supply one, so the call fails before it moves or appends
  // anything.
  s.max_bytes = 10;
  sfs::create_directories(dir / ".zor/logs");
  spit(dir / ".zor/logs/zor.log", std::string(20, 'x'));
  auto clock = clock_at(-5000);
  std::vector<LogRecord> batch = {record(LogLevel::Info, "app", "m")};
  auto status = write_records(batch, s, clock);
  ASSERT_FALSE(status);
  // rfind with position 0 is a test for the prefix, which leaves the rest of the message open.
  EXPECT_EQ(status.error().message().rfind("timestamp error: ", 0), 0u) << status.error().message();
  EXPECT_EQ(slurp(dir / ".zor/logs/zor.log"), std::string(20, 'x'));
  // The batch is emptied on failure too, so the caller cannot simply write the same records again.
  EXPECT_TRUE(batch.empty());
}

TEST(WriteRecords, AppendFailureIsReported) {
  TestDir dir;
  auto s = settings(dir.path());
  // A directory can be created under this name but not opened for appending, which gives a
  // dependable open error even for a privileged user.
  sfs::create_directories(dir / ".zor/logs/zor.log");  // a directory where the file should be
  std::vector<LogRecord> batch = {record(LogLevel::Info, "app", "m")};
  auto status = write_records(batch, s, util::system_clock_source());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "append_text open failed: Is a directory");
}

}  // namespace
}  // namespace zorv
