/*
 * Checks that level_from_unicode_word folds case by Unicode rules, so a dotless i counts as I, and
 * that unknown, empty or invalid UTF-8 words give Info instead of an error.
 */
#include "zorv/log/level.h"

#include <gtest/gtest.h>

namespace {

using zorv::LogLevel;

TEST(LevelFromUnicodeWord, FoldsCaseLikeUnicode) {
  const struct {
    const char* text;
    LogLevel level;
  } rows[] = {
      {"debug", LogLevel::Debug},     {"Warning", LogLevel::Warn}, {"ERROR", LogLevel::Error},
      {"\u0131nfo", LogLevel::Info},  // dotless i upper-cases to I
      {"warn\u0131ng", LogLevel::Warn},
      {"d\u00e9bug", LogLevel::Info},  // not a level: the default
      {"\xff", LogLevel::Info},        {"", LogLevel::Info},
  };
  for (const auto& row : rows) EXPECT_EQ(zorv::level_from_unicode_word(row.text), row.level) << row.text;
}

}  // namespace
