/*
 * Pins the exact text that one LogRecord turns into, both as a JSON line and as a text line for
 * people. Both forms start from the same fields: level, target, message and timestamp, an event
 * that defaults to the target, and the context entries, which may override it. The two differ in
 * order and in escaping, so the tests compare whole lines byte by byte. The helpers json_line and
 * text_line give the append functions an empty string, so what comes back is one record's output
 * without a line feed.
 */
#include "zorv/log/format.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "zorv/log/record.h"

namespace zorv {
namespace {

// The context stays empty, so the event falls back to the target unless a test fills the context
// afterwards.
LogRecord record(LogLevel level, std::string target, std::string message, std::int64_t ms = 1700000000042) {
  LogRecord r;
  r.level = level;
  r.unix_ms = ms;
  r.target = std::move(target);
  r.message = std::move(message);
  return r;
}

std::string json_line(const LogRecord& r) {
  std::string out;
  append_json_line(out, r);
  return out;
}

std::string text_line(const LogRecord& r, bool color) {
  std::string out;
  append_text_line(out, r, color);
  return out;
}

const std::string kBlue = "\xF0\x9F\x9F\xA6";
const std::string kGreen = "\xF0\x9F\x9F\xA9";
const std::string kYellow = "\xF0\x9F\x9F\xA8";
const std::string kRed = "\xF0\x9F\x9F\xA5";

TEST(LogTimestamp, SecondsPointMillisecondsZ) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // Milliseconds are split into whole seconds and a three-digit rest: 1234567 gives 1234 and 567,
  // and 5 gives 0 and 005. Times before 1970 are held at zero instead of printing a minus sign.
  const Case cases[] = {
      {1700000000042, "1700000000.042Z"}, {0, "0.000Z"},        {5, "0.005Z"},
      {999, "0.999Z"},                    {1000, "1.000Z"},     {-1, "0.000Z"},
      {-86400000, "0.000Z"},              {1234567, "1234.567Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_timestamp(c.ms), c.text) << c.ms;
}

TEST(JsonLine, FiveMembersInNameOrder) {
  EXPECT_EQ(json_line(record(LogLevel::Info, "app", "started")),
            R"({"event":"app","level":"INFO","message":"started","target":"app","timestamp":"1700000000.042Z"})");
  EXPECT_EQ(json_line(record(LogLevel::Debug, "ZORV.Runtime", "", 0)),
            R"({"event":"ZORV.Runtime","level":"DEBUG","message":"","target":"ZORV.Runtime","timestamp":"0.000Z"})");
}

TEST(JsonLine, StringEscapes) {
  auto r = record(LogLevel::Error, "t\"q", "a\"b\\c\nd\te\rf\bg\fh\x01i\x1fj\x7f/k\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(json_line(r),
            "{\"event\":\"t\\\"q\",\"level\":\"ERROR\","
            "\"message\":\"a\\\"b\\\\c\\nd\\te\\rf\\bg\\fh\\u0001i\\u001fj\x7f/k\xC3\xA9\xF0\x9F\x98\x80\","
            "\"target\":\"t\\\"q\",\"timestamp\":\"1700000000.042Z\"}");
  // Bytes that are not UTF-8 still give a valid JSON line.
  EXPECT_EQ(json_line(record(LogLevel::Info, "app", "x\xFFy")),
            "{\"event\":\"app\",\"level\":\"INFO\",\"message\":\"x\xEF\xBF\xBDy\",\"target\":\"app\","
            "\"timestamp\":\"1700000000.042Z\"}");
}

TEST(TextLine, WithAndWithoutColourBlocks) {
  auto r = record(LogLevel::Info, "app", "started");
  // The event appears twice: bare after the target, and again as a quoted JSON value in the field
  // list that closes the line.
  EXPECT_EQ(text_line(r, false), "1700000000.042Z | INFO  | app | event=app | started | event=\"app\"");
  EXPECT_EQ(text_line(r, true), kGreen + " | 1700000000.042Z | INFO  | app | event=app | started | event=\"app\"");
}

TEST(TextLine, SquareAndPaddedNamePerLevel) {
  struct Case {
    LogLevel level;
    std::string square;
    const char* name;
  };
  const Case cases[] = {
      {LogLevel::Debug, kBlue, "DEBUG"},
      {LogLevel::Info, kGreen, "INFO "},
      {LogLevel::Warn, kYellow, "WARN "},
      {LogLevel::Error, kRed, "ERROR"},
  };
  for (const auto& c : cases) {
    // 61001 ms prints as 61.001Z. INFO and WARN are padded to five characters, so the columns
    // after them line up with DEBUG and ERROR.
    auto r = record(c.level, "db", "m", 61001);
    EXPECT_EQ(text_line(r, true), c.square + " | 61.001Z | " + c.name + " | db | event=db | m | event=\"db\"");
    EXPECT_EQ(text_line(r, false), std::string("61.001Z | ") + c.name + " | db | event=db | m | event=\"db\"");
  }
}

TEST(TextLine, ControlCharactersAreEscapedSoOneCallIsOneRecord) {
  struct Case {
    std::string target, message;
    std::vector<std::pair<std::string, std::string>> context;
    std::string line;
  };
  const Case cases[] = {
      // Without control characters the line is unchanged: quotes, backslashes,
      // '/' and non-ASCII text stay as they are.
      {"we\"ird", "a \"quoted\" back\\slash /path \xC3\xA9\xF0\x9F\x98\x80", {},
       "1700000000.042Z | WARN  | we\"ird | event=we\"ird | a \"quoted\" back\\slash /path \xC3\xA9\xF0\x9F\x98\x80"
       " | event=\"we\\\"ird\""},
      {"app", "x\xFFy", {}, "1700000000.042Z | WARN  | app | event=app | x\xFFy | event=\"app\""},
      // A line feed in the message no longer starts what reads as a record.
      {"app", "ok\n1700000000.042Z | ERROR | app | event=app | forged", {},
       "1700000000.042Z | WARN  | app | event=app | ok\\n1700000000.042Z | ERROR | app | event=app | forged"
       " | event=\"app\""},
      {"app", "b\bt\tn\nf\fr\r0\x01\x1f_\x7f_\x1b[31m", {},
       "1700000000.042Z | WARN  | app | event=app | b\\bt\\tn\\nf\\fr\\r0\\u0001\\u001f_\\u007f_\\u001b[31m"
       " | event=\"app\""},
      {"a\nb\x7f", "m", {},
       "1700000000.042Z | WARN  | a\\nb\\u007f | event=a\\nb\\u007f | m | event=\"a\\nb\x7f\""},
      // The event text and field names of a record with context, too; field
      // values are JSON already.
      {"api", "done\r\n", {{"event", "e\nv"}, {"us\ner", "a\nb"}},
       "1700000000.042Z | WARN  | api | event=e\\nv | done\\r\\n | event=\"e\\nv\", us\\ner=\"a\\nb\""},
  };
  for (const auto& c : cases) {
    auto r = record(LogLevel::Warn, c.target, c.message);
    r.context = c.context;
    EXPECT_EQ(text_line(r, false), c.line) << c.message;
  }
}

TEST(JsonLine, UnchangedByTheTextLineEscapes) {
  auto r = record(LogLevel::Warn, "a\nb\x7f", "m\x1b");
  EXPECT_EQ(json_line(r),
            "{\"event\":\"a\\nb\x7f\",\"level\":\"WARN\",\"message\":\"m\\u001b\",\"target\":\"a\\nb\x7f\","
            "\"timestamp\":\"1700000000.042Z\"}");
}

TEST(RecordFields, ContextEntriesJoinAndOverrideTheFields) {
  auto r = record(LogLevel::Info, "api", "done");
  // The context's event replaces the one taken from the target. JSON sorts all eight members by
  // name, whereas the text line moves trace_id and then span_id in front of the message and leaves
  // the remaining entries, here user, in the list at the end.
  r.context = {{"event", "custom"}, {"span_id", "s1"}, {"trace_id", "t1"}, {"user", "ann"}};
  EXPECT_EQ(json_line(r),
            R"({"event":"custom","level":"INFO","message":"done","span_id":"s1","target":"api",)"
            R"("timestamp":"1700000000.042Z","trace_id":"t1","user":"ann"})");
  EXPECT_EQ(text_line(r, false),
            "1700000000.042Z | INFO  | api | event=custom | trace_id=\"t1\" span_id=\"s1\" | done"
            " | event=\"custom\", user=\"ann\"");

  auto only_span = record(LogLevel::Info, "api", "done");
  // Without a trace_id the span_id still moves forward alone. parent_span_id gets no such
  // treatment and stays in the closing list.
  only_span.context = {{"parent_span_id", "p"}, {"span_id", "s1"}};
  EXPECT_EQ(text_line(only_span, false),
            "1700000000.042Z | INFO  | api | event=api | span_id=\"s1\" | done"
            " | event=\"api\", parent_span_id=\"p\"");

  auto r2 = record(LogLevel::Info, "app", "m");
  // fields() holds the plain values, not yet quoted or escaped, with the level as its unpadded
  // name and the time already formatted.
  EXPECT_EQ(r2.fields(), (std::map<std::string, std::string>{{"event", "app"},
                                                              {"level", "INFO"},
                                                              {"message", "m"},
                                                              {"target", "app"},
                                                              {"timestamp", "1700000000.042Z"}}));
}

TEST(LogContext, EmptyOnEveryThread) {
  // A key that is not set gives nullopt, which keeps it apart from one set to an empty string.
  EXPECT_EQ(LogContext::get("trace_id"), std::nullopt);
  EXPECT_TRUE(LogContext::entries().empty());
}

}  // namespace
}  // namespace zorv
