#include "zorv/util/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorv::util {
namespace {

struct FloatCase {
  double value;
  const char* text;
};

TEST(FloatTextJson, LayoutTable) {
  const FloatCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {10.0, "10.0"},
      {1e15, "1000000000000000.0"},
      {1.5, "1.5"},
      {123.25, "123.25"},
      {0.5, "0.5"},
      {0.0125, "0.0125"},
      {0.00001, "0.00001"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "1e-6"},
      {2e19, "2e+19"},
      {100.0, "100.0"},
      {2.5, "2.5"},
      {-9223372036854775809.0, "-9.223372036854776e+18"},
      {0.1, "0.1"},
      {-12.5, "-12.5"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {123456789012345.6, "123456789012345.6"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text_json(c.value), c.text) << c.text;
}

TEST(FloatTextJson, NonFinite) {
  EXPECT_EQ(float_text_json(std::nan("")), "NaN");
  EXPECT_EQ(float_text_json(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(float_text_json(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(FloatTextPositional, Table) {
  const FloatCase cases[] = {
      {10.0, "10"},
      {0.5, "0.5"},
      {1e20, "100000000000000000000"},
      {1e21, "1000000000000000000000"},
      {-0.0, "-0"},
      {0.0, "0"},
      {2.0, "2"},
      {1.5e-7, "0.00000015"},
      {-3.25, "-3.25"},
      {33.29999923706055, "33.29999923706055"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text_positional(c.value), c.text) << c.text;
}

TEST(FloatTextPositional, SinglePrecisionUsesItsOwnDigits) {
  EXPECT_EQ(float_text_positional(0.1f), "0.1");
  EXPECT_EQ(float_text_positional(33.3f), "33.3");
  EXPECT_EQ(float_text_positional(static_cast<double>(33.3f)), "33.29999923706055");
  EXPECT_EQ(float_text_positional(1.0f), "1");
}

TEST(ShortestDigits, DigitsAndExponent) {
  const ShortestDigits d = shortest_digits(123.25);
  EXPECT_EQ(d.digits, "12325");
  EXPECT_EQ(d.exponent, 2);
  const ShortestDigits small = shortest_digits(0.000015);
  EXPECT_EQ(small.digits, "15");
  EXPECT_EQ(small.exponent, -5);
}

}  // namespace
}  // namespace zorv::util
