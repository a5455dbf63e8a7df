#include "zorv/util/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zorv::util {
namespace {

using nlohmann::json;

std::string reparse_compact(std::string_view text) {
  auto v = json_parse(text);
  if (!v) return "error: " + v.error().message();
  return json_compact(*v);
}

TEST(JsonWriter, CompactSortsKeysAndEscapes) {
  json doc = json::object();
  doc["target"] = "app";
  doc["message"] = "line1\nline2 \"q\" \\ / \x01 \x1f \b\f\r\t é";
  doc["event"] = "app";
  EXPECT_EQ(json_compact(doc),
            "{\"event\":\"app\",\"message\":\"line1\\nline2 \\\"q\\\" \\\\ / \\u0001 \\u001f \\b\\f\\r\\t é\","
            "\"target\":\"app\"}");
}

TEST(JsonWriter, KeysInAscendingByteOrder) {
  auto v = json_parse(R"({"é": 1, "z": 2, "Z": 3, "a": 4, "": 5})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json_compact(*v), "{\"\":5,\"Z\":3,\"a\":4,\"z\":2,\"é\":1}");
}

TEST(JsonWriter, PrettyTwoSpacesNoFinalNewline) {
  json doc = json::object();
  doc["b"] = 1;
  doc["a"] = json::array();
  EXPECT_EQ(json_pretty(doc), "{\n  \"a\": [],\n  \"b\": 1\n}");
  json nested = {{"x", {{"y", json::array({1, "two", nullptr, true})}, {"e", json::object()}}}};
  EXPECT_EQ(json_pretty(nested),
            "{\n  \"x\": {\n    \"e\": {},\n    \"y\": [\n      1,\n      \"two\",\n      null,\n      true\n"
            "    ]\n  }\n}");
  EXPECT_EQ(json_pretty(json(5)), "5");
}

TEST(JsonWriter, Numbers) {
  EXPECT_EQ(json_compact(json::array({0, -12, 18446744073709551615ull, INT64_MIN})),
            "[0,-12,18446744073709551615,-9223372036854775808]");
  EXPECT_EQ(json_compact(json::array({10.0, 0.5, 1e16, -0.0, 1.5e-7})), "[10.0,0.5,1e+16,-0.0,1.5e-7]");
  EXPECT_EQ(json_compact(json(std::numeric_limits<double>::infinity())), "null");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacement) {
  EXPECT_EQ(json_compact(json(std::string("a\xFF" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonParse, NumbersKeepTheirKind) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"0", "0"},
      {"-0", "-0.0"},
      {"-12", "-12"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"20000000000000000000", "2e+19"},
      {"2e+19", "2e+19"},
      {"1e2", "100.0"},
      {"2.50", "2.5"},
      {"0.00001", "0.00001"},
      {" [1, 2] \r\n\t", "[1,2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(reparse_compact(c.in), c.out) << c.in;
  EXPECT_TRUE(json_parse("18446744073709551615")->is_number_unsigned());
  EXPECT_TRUE(json_parse("-1")->is_number_integer());
  EXPECT_TRUE(json_parse("-0")->is_number_float());
}

TEST(JsonParse, StringsAndEscapes) {
  auto v = json_parse(R"(["\u00e9\ud83d\ude00", "\/\b\f\n\r\t\"\\", "é"])");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0], "é\xF0\x9F\x98\x80");
  EXPECT_EQ((*v)[1], "/\b\f\n\r\t\"\\");
  EXPECT_EQ((*v)[2], "é");
}

TEST(JsonParse, ErrorsNameLineAndColumn) {
  const struct {
    const char* in;
    const char* message;
  } cases[] = {
      {"[1,2] x", "Serialization error: trailing characters at line 1 column 7"},
      {"[1,", "Serialization error: EOF while parsing a value at line 1 column 3"},
      {"[1", "Serialization error: EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1\n,\"b\" 2}", "Serialization error: expected `:` at line 2 column 6"},
      {"", "Serialization error: EOF while parsing a value at line 1 column 0"},
      {"tru", "Serialization error: EOF while parsing a value at line 1 column 3"},
      {"nul!", "Serialization error: expected ident at line 1 column 4"},
      {"{1:2}", "Serialization error: key must be a string at line 1 column 2"},
      {"[01]", "Serialization error: expected `,` or `]` at line 1 column 3"},
      {"1e400", "Serialization error: number out of range at line 1 column 1"},
      {"\"a\x01\"", "Serialization error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "Serialization error: invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "Serialization error: lone leading surrogate in hex escape at line 1 column 2"},
      {"\xEF\xBB\xBF{}", "Serialization error: expected value at line 1 column 1"},
      {"[1,]", "Serialization error: trailing comma at line 1 column 4"},
      {"{} {}", "Serialization error: trailing characters at line 1 column 4"},
      {"\"\xFF\"", "Serialization error: invalid UTF-8 in string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto v = json_parse(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().kind(), ErrorKind::Serde);
    EXPECT_EQ(v.error().message(), c.message) << c.in;
  }
}

TEST(JsonParse, DepthLimit) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(json_parse(nested(127)));
  auto refused = json_parse(nested(128));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Serialization error: recursion limit exceeded at line 1 column 128");
  EXPECT_FALSE(json_parse(std::string(100000, '[')));
  EXPECT_TRUE(json_parse(nested(3), {.max_depth = 4}));
  EXPECT_FALSE(json_parse(nested(4), {.max_depth = 4}));
}

TEST(JsonParse, DuplicateKeys) {
  EXPECT_EQ(reparse_compact(R"({"a":1,"a":2})"), R"({"a":2})");
  auto v = json_parse(R"({"a":1,"a":2})", {.reject_duplicate_keys = true});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "Serialization error: duplicate key at line 1 column 8");
}

}  // namespace
}  // namespace zorv::util
