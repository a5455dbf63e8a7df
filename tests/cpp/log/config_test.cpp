/*
 * Checks how log settings are built along two paths. LogConfig::from_config reads text values out
 * of a Config, which the from() helper fills, while LogConfig::create takes a level word directly.
 * Unusable values do not fail on either path but give way to a default, so most tests are tables
 * of odd spellings with the value that must result. The two paths differ in their rules for case
 * folding and in their default file settings, so they are tested apart.
 */
#include "zorv/log/config.h"

#include <gtest/gtest.h>

#include "zorv/config/config.h"

namespace zorv {
namespace {

LogConfig from(std::initializer_list<std::pair<const char*, const char*>> entries) {
  Config config;
  for (const auto& [k, v] : entries) config.set(k, v);
  return LogConfig::from_config(config);
}

TEST(LogLevel, Names) {
  EXPECT_EQ(level_name(LogLevel::Debug), "DEBUG");
  EXPECT_EQ(level_name(LogLevel::Info), "INFO");
  EXPECT_EQ(level_name(LogLevel::Warn), "WARN");
  EXPECT_EQ(level_name(LogLevel::Error), "ERROR");
  EXPECT_LT(LogLevel::Debug, LogLevel::Info);
  EXPECT_LT(LogLevel::Warn, LogLevel::Error);
}

TEST(LogConfig, EmptyConfigurationGivesTheDefaultRecord) {
  LogConfig c = from({});
  EXPECT_EQ(c, LogConfig::defaults());
  EXPECT_EQ(c.level, LogLevel::Info);
  EXPECT_TRUE(c.console_enabled);
  EXPECT_TRUE(c.file_enabled);
  EXPECT_EQ(c.sampling_default, 1.0f);
  EXPECT_EQ(c.file_name, "zor.log");
  EXPECT_FALSE(c.json_format);
  EXPECT_EQ(c.rotate_when, "size");
  EXPECT_EQ(c.max_bytes, 10485760u);
  EXPECT_TRUE(c.color_blocks);
}

TEST(LogConfig, LevelWords) {
  struct Case {
    const char* text;
    LogLevel level;
  };
  const Case cases[] = {
      {"warning", LogLevel::Warn}, {"Warning", LogLevel::Warn}, {"WARN", LogLevel::Warn},
      {"wArN", LogLevel::Warn},    {"debug", LogLevel::Debug},  {"ERROR", LogLevel::Error},
      {"info", LogLevel::Info},    {" warn", LogLevel::Info},   {"warn ", LogLevel::Info},
      {"verbose", LogLevel::Info}, {"", LogLevel::Info},        {"warn\xC4\xB1ng", LogLevel::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(from({{"log.level", c.text}}).level, c.level) << c.text;
}

TEST(LogConfig, CreateUpperCasesByUnicodeRules) {
  EXPECT_EQ(LogConfig::create("Error").level, LogLevel::Error);
  EXPECT_EQ(LogConfig::create("wArNiNg").level, LogLevel::Warn);
  // Dotless i upper-cases to I.
  EXPECT_EQ(LogConfig::create("warn\xC4\xB1ng").level, LogLevel::Warn);
  // The extra letter folds to I, giving DEBUGI, which is no level word.
  EXPECT_EQ(LogConfig::create("debug\xC4\xB1").level, LogLevel::Info);
  EXPECT_EQ(LogConfig::create("bogus").level, LogLevel::Info);
  EXPECT_EQ(LogConfig::create("\xFF").level, LogLevel::Info);

  // Without arguments create() differs from defaults() in two fields: the file is off and its name
  // is "zorv.log", not "zor.log".
  LogConfig c = LogConfig::create();
  EXPECT_FALSE(c.file_enabled);
  EXPECT_EQ(c.file_name, "zorv.log");
  EXPECT_TRUE(c.console_enabled);
  EXPECT_EQ(c.sampling_default, 1.0f);
  EXPECT_EQ(c.rotate_when, "size");
  EXPECT_EQ(c.max_bytes, 10485760u);
  EXPECT_TRUE(c.color_blocks);
  EXPECT_FALSE(c.json_format);
}

TEST(LogConfig, SamplingDefault) {
  struct Case {
    const char* text;
    float rate;
  };
  // Numbers are clamped to 0..1, so "2" gives 1 and "-inf" gives 0, while NaN and text that is not
  // wholly a number give the default 1. Trimming covers Unicode spaces too. The literal is split
  // after \xA0 because the hex escape would otherwise take in the digit 0 that follows.
  const Case cases[] = {
      {"2", 1.0f},        {"-0.5", 0.0f},      {" 0.3\t", 0.3f},   {"\xC2\xA0" "0.3\xE3\x80\x80", 0.3f},
      {"abc", 1.0f},      {"", 1.0f},          {"1", 1.0f},        {".25", 0.25f},
      {"5e-1", 0.5f},     {"0", 0.0f},         {"NaN", 1.0f},      {"nan", 1.0f},
      {"inf", 1.0f},      {"-inf", 0.0f},      {"0.3 x", 1.0f},    {"1,5", 1.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(from({{"log.sampling_default", c.text}}).sampling_default, c.rate) << c.text;
}

TEST(LogConfig, MaxBytes) {
  struct Case {
    const char* text;
    std::uint64_t bytes;
  };
  // Zero, a negative number, a unit suffix and a value too large for 64 bits all fall back to
  // 10485760. The largest 64-bit value itself is still accepted, as are one plus sign and
  // surrounding spaces.
  const Case cases[] = {
      {"0", 10485760},    {"+2048", 2048},     {"-5", 10485760},    {"10k", 10485760},
      {"1234567890123456789012345", 10485760}, {"18446744073709551615", 18446744073709551615u},
      {" 77 ", 77},       {"", 10485760},      {"++1", 10485760},   {"1.0", 10485760},
  };
  for (const auto& c : cases) EXPECT_EQ(from({{"log.max_bytes", c.text}}).max_bytes, c.bytes) << c.text;
}

TEST(LogConfig, FileFormatNameAndRotation) {
  EXPECT_TRUE(from({{"log.file_format", "JSON"}}).json_format);
  EXPECT_TRUE(from({{"log.file_format", "jSoN"}}).json_format);
  EXPECT_FALSE(from({{"log.file_format", " json"}}).json_format);
  EXPECT_FALSE(from({{"log.file_format", "jsonl"}}).json_format);
  EXPECT_FALSE(from({{"log.file_format", "text"}}).json_format);

  // An empty name or rotation word counts as not set. Other text is kept as written, with its
  // spaces and case.
  EXPECT_EQ(from({{"log.file_name", ""}}).file_name, "zor.log");
  EXPECT_EQ(from({{"log.file_name", " app.log "}}).file_name, " app.log ");
  EXPECT_EQ(from({{"log.file_name", "/var/log/app.log"}}).file_name, "/var/log/app.log");
  EXPECT_EQ(from({{"log.rotate_when", ""}}).rotate_when, "size");
  EXPECT_EQ(from({{"log.rotate_when", "Weekly"}}).rotate_when, "Weekly");
}

TEST(LogConfig, Switches) {
  // Switches are trimmed and compared without regard to case. A word outside this list, such as
  // "disabled", leaves the switch on.
  for (const char* off : {"off", "0", "no", "false", " FALSE ", "Off"}) {
    EXPECT_FALSE(from({{"log.console_enabled", off}}).console_enabled) << off;
    EXPECT_FALSE(from({{"log.file_enabled", off}}).file_enabled) << off;
    EXPECT_FALSE(from({{"log.color_blocks", off}}).color_blocks) << off;
  }
  EXPECT_TRUE(from({{"log.console_enabled", "disabled"}}).console_enabled);
  EXPECT_TRUE(from({{"log.file_enabled", "yes"}}).file_enabled);
}

TEST(LogConfig, OtherKeysAreIgnored) {
  // Keys must match exactly, including case and dots, so none of these three changes the level.
  EXPECT_EQ(from({{"log_level", "error"}, {"LOG.LEVEL", "error"}, {"log.level.x", "error"}}), LogConfig::defaults());
}

}  // namespace
}  // namespace zorv
