/*
 * Checks that quoting a text for debug output escapes quotes, backslashes and characters that
 * would not be visible, and leaves readable ones alone.
 */
#include "zorv/base/debug_text.h"

#include <gtest/gtest.h>

namespace {

TEST(DebugQuote, EscapesWhatIsNotShown) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"plain", "\"plain\""},
      {"tab\there \"q\" \\", "\"tab\\there \\\"q\\\" \\\\\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"caf\u00e9 \u65e5\u672c", "\"caf\u00e9 \u65e5\u672c\""},   // letters are shown
      {"e\u0301", "\"e\\u{301}\""},                              // combining mark
      {"a\u200bb", "\"a\\u{200b}b\""},                           // format character
      {"\u00a0\u2028", "\"\\u{a0}\\u{2028}\""},                  // separators
      {"\U000E0001\uE000", "\"\\u{e0001}\\u{e000}\""},           // tag, private use
      {"\U0003FFFF", "\"\\u{3ffff}\""},                          // unassigned
      {"\U0001F600", "\"\U0001F600\""},                          // emoji
      {"\xff", "\"\uFFFD\""},                                    // not UTF-8
  };
  for (const auto& row : rows) EXPECT_EQ(zorv::debug_quote(row.in), row.out) << row.in;
}

}  // namespace
