#include "zorv/util/number_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorv::util {
namespace {

TEST(ParseF64, Accepted) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"1.5", 1.5},   {"1e3", 1000.0}, {".5", 0.5},     {"1.", 1.0},      {"+2", 2.0},
      {"-0.25", -0.25}, {"1E-2", 0.01}, {"007", 7.0},     {"0.1", 0.1},     {"1e+2", 100.0},
      {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    const auto v = parse_f64(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
}

TEST(ParseF64, SpecialValues) {
  EXPECT_EQ(parse_f64("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_f64("-1e400"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_f64("-inf"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_f64("Infinity"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_f64("+INF"), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
  EXPECT_TRUE(std::isnan(*parse_f64("-nan")));
  const auto neg_zero = parse_f64("-1e-400");
  ASSERT_TRUE(neg_zero);
  EXPECT_EQ(*neg_zero, 0.0);
  EXPECT_TRUE(std::signbit(*neg_zero));
}

TEST(ParseF64, Refused) {
  for (const char* text : {"1,5", "0x10", "1e", ".", "1.5 m", "", " 1", "+", "-", "e5", "1e+", "infin",
                           "nan(1)", "1_000", "--1", "1.2.3", "١"}) {
    EXPECT_FALSE(parse_f64(text).has_value()) << text;
  }
}

TEST(ParseF32, RoundsOnceToFloat) {
  EXPECT_EQ(parse_f32("0.1"), 0.1f);
  EXPECT_EQ(parse_f32(".25"), 0.25f);
  EXPECT_EQ(parse_f32("5e-1"), 0.5f);
  EXPECT_EQ(parse_f32("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_FALSE(parse_f32("abc").has_value());
}

TEST(ParseU64, Table) {
  EXPECT_EQ(parse_u64("+7"), 7u);
  EXPECT_EQ(parse_u64("042"), 42u);
  EXPECT_EQ(parse_u64("0"), 0u);
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ull);
  for (const char* text : {"-0", "1.0", "4_2", "+", "-", "", "18446744073709551616", "++1", " 1", "1 "})
    EXPECT_FALSE(parse_u64(text).has_value()) << text;
}

TEST(ParseI64, Table) {
  EXPECT_EQ(parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_i64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_i64("+12"), 12);
  EXPECT_EQ(parse_i64("-0"), 0);
  for (const char* text : {"9223372036854775808", "-9223372036854775809", "", "-", "1x"})
    EXPECT_FALSE(parse_i64(text).has_value()) << text;
}

TEST(ParseBoolWord, Table) {
  for (const char* text : {"true", "True", "YES", "on", "ON", "1"}) EXPECT_EQ(parse_bool_word(text), true) << text;
  for (const char* text : {"false", "Off", "no", "NO", "0"}) EXPECT_EQ(parse_bool_word(text), false) << text;
  for (const char* text : {"", "2", "y", "enabled", " yes", "tru"}) EXPECT_FALSE(parse_bool_word(text)) << text;
}

}  // namespace
}  // namespace zorv::util
