#include "zorv/util/text.h"

#include <gtest/gtest.h>

#include <optional>

namespace zorv::util {
namespace {

TEST(TrimUnicodeWhitespace, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  8080 ", "8080"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\x85" "a" "\xC2\xA0", "a"},            // U+0085, U+00A0
      {"\xE3\x80\x80" "a b" "\xE2\x80\xA8", "a b"},  // U+3000, U+2028
      {"\xE2\x80\x8A" "v" "\xE2\x80\xAF\xE2\x81\x9F", "v"},  // U+200A, U+202F, U+205F
      {"\xE1\x9A\x80" "k", "k"},                    // U+1680
      {"\xE2\x80\x8B" "z", "\xE2\x80\x8B" "z"},   // U+200B is not White_Space
      {"   ", ""},
      {"", ""},
      {"\xFF ", "\xFF"},                            // invalid byte stays
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

TEST(TrimUnicodeWhitespace, OneSideOnly) {
  EXPECT_EQ(trim_unicode_whitespace_start("  a  "), "a  ");
  EXPECT_EQ(trim_unicode_whitespace_end("  a  "), "  a");
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(ascii_lower("DATABASE_Ä"), "database_Ä");
  EXPECT_EQ(ascii_upper("json-ß"), "JSON-ß");
  EXPECT_TRUE(ascii_iequals("JSON", "json"));
  EXPECT_FALSE(ascii_iequals("json ", "json"));
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // truncated
  std::string out;
  append_utf8(out, U'\U0001F600');
  EXPECT_EQ(out, "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace zorv::util

TEST(UnicodeCaseIfAscii, MapsOnlyToAllAsciiResults) {
  struct Row {
    std::string_view text;
    std::optional<std::string> upper, lower;
  };
  const Row rows[] = {
      {"info", "INFO", "info"},
      {"Warning", "WARNING", "warning"},
      {"\u0131nfo", "INFO", std::nullopt},         // dotless i
      {"stra\u00dfe", "STRASSE", std::nullopt},    // sharp s
      {"\uFB06", "ST", std::nullopt},              // ligature st
      {"\u212Aafka", std::nullopt, "kafka"},       // Kelvin sign
      {"caf\u00e9", std::nullopt, std::nullopt},
      {"\xff", std::nullopt, std::nullopt},        // not UTF-8
      {"", "", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(zorv::util::unicode_upper_if_ascii(row.text), row.upper) << row.text;
    EXPECT_EQ(zorv::util::unicode_lower_if_ascii(row.text), row.lower) << row.text;
  }
}
