/*
 * These tests give a validator a schema as text, run it over JSON documents and compare the
 * resulting errors. The early tests pin single keywords with hand-written expectations, mostly
 * through expect_cases, which compares the whole result text. The later ones feed many schemas and
 * documents to expect_scan_agrees, which runs the text scan and the tree path on the same input
 * and requires identical errors. The last test covers the rewriting of pattern classes to Unicode
 * ones by itself, without a validator.
 */
#include "zorv/validation/schema_validator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "validation/json_corpus.h"
#include "zorv/validation/impl/unicode_pattern.h"

namespace zorv::validation {
namespace {

struct Case {
  std::string document;
  std::string text;  // the result's text
};

// One validator serves all the documents of a call, so a result that depended on an earlier
// document would show up here. Comparing the full text pins the number of errors, their order,
// fields and messages, but not their codes.
void expect_cases(const std::string& schema, const std::vector<Case>& cases) {
  SchemaValidator v(schema);
  for (const auto& c : cases) {
    SCOPED_TRACE("schema " + schema + " document " + c.document);
    EXPECT_EQ(v.validate_json(c.document).text(), c.text);
  }
}

const std::string kPass = "Validation passed";

// validate_json (the scan) gives the tree's answer, error for error.
void expect_scan_agrees(const std::vector<std::string>& schemas, const std::vector<std::string>& docs) {
  // The schema is read once per validator and both paths then run on that same object, so a
  // difference can only come from how the document is handled.
  for (const auto& schema_text : schemas) {
    SchemaValidator v(schema_text);
    for (const auto& doc : docs) {
      const auto fast = v.validate_json(doc);
      const auto tree = v.validate_json_tree(doc);
      ASSERT_EQ(fast.text(), tree.text()) << "schema " << schema_text << " document " << doc;
      // The sizes must match before the loop, which indexes both lists by the same i. A failed
      // ASSERT leaves this helper only, not the test that called it.
      ASSERT_EQ(fast.errors().size(), tree.errors().size());
      for (std::size_t i = 0; i < fast.errors().size(); ++i) {
        EXPECT_EQ(fast.errors()[i].code, tree.errors()[i].code);
        EXPECT_EQ(fast.errors()[i].field, tree.errors()[i].field);
        EXPECT_EQ(fast.errors()[i].message, tree.errors()[i].message);
      }
      EXPECT_TRUE(fast.warnings().empty());
    }
  }
}
std::string one(const std::string& field, const std::string& message) {
  return "Validation failed with 1 error(s): " + field + ": " + message;
}

TEST(SchemaValidator, Types) {
  expect_cases(R"({"type":"string"})", {{R"("a")", kPass}, {"42", one("root", "Expected string, got 42")}});
  expect_cases(R"({"type":"number"})",
               {{"1", kPass}, {"-1.5e3", kPass}, {R"("abc")", one("root", R"(Expected number, got "abc")")}});
  // Whether a number is an integer depends on how it is written, not on its value: 5.0 and 1e3 are
  // floating and are refused, the latter printed as 1000.0. 9223372036854775808 is one past the
  // largest signed 64-bit value and is refused as well, though it prints unchanged.
  expect_cases(R"({"type":"integer"})", {
                                            {"5", kPass},
                                            {"-9223372036854775808", kPass},
                                            {"9223372036854775807", kPass},
                                            {"5.0", one("root", "Expected integer, got 5.0")},
                                            {"1e3", one("root", "Expected integer, got 1000.0")},
                                            {"9223372036854775808",
                                             one("root", "Expected integer, got 9223372036854775808")},
                                        });
  expect_cases(R"({"type":"boolean"})", {{"false", kPass}, {"0", one("root", "Expected boolean, got 0")}});
  expect_cases(R"({"type":"array"})", {{"[1]", kPass}, {"{}", one("root", "Expected array, got {}")}});
  expect_cases(R"({"type":"object"})",
               {{R"({"b":1,"a":[true,null]})", kPass},
                {R"([ "x" , {"b":1, "a":"\u00e9\n"} ])",
                 one("root", "Expected object, got [\"x\",{\"a\":\"\xc3\xa9\\n\",\"b\":1}]")}});
  // Names outside the six, and non-string values, check nothing.
  for (const char* schema : {R"({"type":"null"})", R"({"type":["string"]})", R"({"type":null})"})
    expect_cases(schema, {{"42", kPass}, {R"("x")", kPass}});
}

TEST(SchemaValidator, Required) {
  SchemaValidator v(R"({"required":["a","b",7,"b"]})");
  auto r = v.validate_json(R"({"a":1})");
  ASSERT_EQ(r.errors().size(), 2u);  // "b" named twice, 7 skipped
  EXPECT_EQ(r.errors()[0].field, "b");
  EXPECT_EQ(r.errors()[0].message, "Field is required");
  EXPECT_EQ(r.errors()[0].code, "REQUIRED");
  // An array has no fields to require, so the check passes. A member whose value is null or false
  // still counts as present.
  EXPECT_TRUE(v.validate_json("[1,2]").is_valid());
  EXPECT_TRUE(v.validate_json(R"({"a":null,"b":false})").is_valid());
}

TEST(SchemaValidator, Lengths) {
  expect_cases(R"({"minLength":3})", {{R"("ab")", one("root", "String must be at least 3 characters")},
                                      {R"("abc")", kPass},
                                      {"12", kPass}});
  // A limit written as 3.0 or as a negative number is ignored, so the one-character string passes.
  expect_cases(R"({"minLength":3.0})", {{R"("a")", kPass}});
  expect_cases(R"({"minLength":-1})", {{R"("a")", kPass}});
  expect_cases(R"({"maxLength":2})", {{"\"\xc3\xa9\xc3\xa9\"", kPass},
                                      {R"("\u00e9\u00e9\u00e9")", one("root", "String must be at most 2 characters")}});
}

TEST(SchemaValidator, Pattern) {
  expect_cases(R"({"pattern":"^a"})",
               {{R"("ab")", kPass}, {R"("ba")", one("root", "String does not match required pattern")}, {"5", kPass}});
  // The pattern is searched for anywhere in the string unless it is anchored, so "b" is found
  // inside "abc". A pattern that does not compile, or is not a string, checks nothing.
  expect_cases(R"({"pattern":"b"})", {{R"("abc")", kPass}});
  expect_cases(R"({"pattern":"(unclosed"})", {{R"("anything")", kPass}});
  expect_cases(R"({"pattern":7})", {{R"("anything")", kPass}});
  // Pattern classes are Unicode: a digit, a space and a letter of any script.
  expect_cases(R"({"pattern":"^\\d\\s\\w$"})",
               {{"\"\xd9\xa1\xe3\x80\x80\xc3\xa9\"", kPass},  // U+0661 U+3000 U+00E9
                {R"("1 _")", kPass},
                {R"("a 1")", one("root", "String does not match required pattern")}});
}

TEST(SchemaValidator, Enum) {
  // Values are compared with their number kind, at any depth shown here: 1 is allowed but 1.0 is
  // not, and neither is a 1.0 inside the nested array.
  expect_cases(R"({"enum":["a",1,{"k":[1]}]})", {
                                                    {R"("a")", kPass},
                                                    {"1", kPass},
                                                    {R"({"k":[1]})", kPass},
                                                    {"1.0", one("root", "Value must be one of the allowed values")},
                                                    {R"({"k":[1.0]})", one("root", "Value must be one of the allowed values")},
                                                    {R"("A")", one("root", "Value must be one of the allowed values")},
                                                });
  // An empty list is still a check, and no value can satisfy it.
  expect_cases(R"({"enum":[]})", {{"null", one("root", "Value must be one of the allowed values")}});
  // The two floating zeros compare equal despite their sign, while the integer 0 is a different
  // kind.
  expect_cases(R"({"enum":[-0.0]})", {{"0.0", kPass}, {"0", one("root", "Value must be one of the allowed values")}});
}

TEST(SchemaValidator, ChecksRunInOrderAndOnlyAtTheTop) {
  // The number 3 fails type and enum; minLength and pattern skip it because it is not a string.
  // The string "hi" has the right type and starts with h, but it is shorter than 5 and not in the
  // list. A failed check does not stop the ones after it.
  SchemaValidator v(R"({"type":"string","minLength":5,"enum":["hello"],"pattern":"^h"})");
  auto r = v.validate_json("3");
  ASSERT_EQ(r.errors().size(), 2u);
  EXPECT_EQ(r.errors()[0].code, "TYPE_MISMATCH");
  EXPECT_EQ(r.errors()[1].code, "ENUM");
  auto s = v.validate_json(R"("hi")");
  ASSERT_EQ(s.errors().size(), 2u);
  EXPECT_EQ(s.errors()[0].code, "MIN_LENGTH");
  EXPECT_EQ(s.errors()[1].code, "ENUM");

  // Keywords for nested values are not applied: "a" holds a number where its own schema asks for a
  // string, and the document still passes.
  expect_cases(R"({"type":"object","properties":{"a":{"type":"string"}},"items":{"type":"integer"}})",
               {{R"({"a":1})", kPass}});
  // A schema that is JSON but not an object checks nothing.
  expect_cases(R"(["type","string"])", {{"42", kPass}});
  // A key given twice keeps the value given last.
  expect_cases(R"({"type":"string","type":"integer"})", {{"1", kPass}});
}

TEST(SchemaValidator, UnreadableInputIsAnErrorResult) {
  // Construction succeeds even on unreadable schema text; the error comes back from each
  // validate_json call instead. It takes precedence over the document's own state, since "{" also
  // gives INVALID_SCHEMA.
  SchemaValidator broken("{not json");
  for (const char* doc : {"1", "{", R"("x")"}) {
    auto r = broken.validate_json(doc);
    ASSERT_EQ(r.errors().size(), 1u) << doc;
    EXPECT_EQ(r.errors()[0].code, "INVALID_SCHEMA");
    EXPECT_EQ(r.errors()[0].field, "root");
    EXPECT_EQ(r.errors()[0].message.view().rfind("Invalid JSON schema: ", 0), 0u) << r.errors()[0].message;
  }
  SchemaValidator object(R"({"type":"object"})");
  for (const char* doc : {"", "not json", "[1,2] x", "{\"a\":}"}) {
    auto r = object.validate_json(doc);
    ASSERT_EQ(r.errors().size(), 1u) << doc;
    EXPECT_EQ(r.errors()[0].code, "INVALID_JSON");
    EXPECT_EQ(r.errors()[0].message.view().rfind("Invalid JSON document: ", 0), 0u) << r.errors()[0].message;
  }
  // Columns count from 1: the array fills 1 to 5, the space is 6 and the stray x is 7.
  EXPECT_EQ(object.validate_json("[1,2] x").text(),
            one("root", "Invalid JSON document: trailing characters at line 1 column 7"));
}

TEST(SchemaValidator, DepthLimit) {
  SchemaValidator any(R"({"type":"array"})");
  // The limit sits between these two lines: 127 nested arrays are read, 128 are refused. The
  // schema text is held to the same limit.
  EXPECT_TRUE(any.validate_json(std::string(127, '[') + std::string(127, ']')).is_valid());
  auto deep = any.validate_json(std::string(128, '[') + std::string(128, ']'));
  ASSERT_EQ(deep.errors().size(), 1u);
  EXPECT_EQ(deep.errors()[0].code, "INVALID_JSON");
  SchemaValidator deep_schema(std::string(128, '[') + std::string(128, ']'));
  EXPECT_EQ(deep_schema.validate_json("1").errors()[0].code, "INVALID_SCHEMA");
}

// validate_json scans the text; its answers must be the tree's, error for
// error, on every schema keyword and every kind of document.
TEST(SchemaValidator, ScanAgreesWithTheTree) {
  // The list includes schemas that check nothing, such as 42 and null, and the unreadable "{", so
  // both paths must also agree on reporting a schema error.
  const std::vector<std::string> schemas = {
      R"({"type":"string"})", R"({"type":"number"})", R"({"type":"integer"})", R"({"type":"boolean"})",
      R"({"type":"array"})", R"({"type":"object"})", R"({"type":"null"})", R"({"type":["string"]})",
      R"({"required":["a","b","a",1,"\u00e9","k\"q","id"]})", R"({"type":"object","required":["id","name"]})",
      R"({"required":"a"})", R"({"minLength":2,"maxLength":4})", R"({"minLength":3.0,"maxLength":-1})",
      R"({"maxLength":0})", R"({"pattern":"^a"})", R"({"pattern":"\\d"})", R"({"pattern":"(unclosed"})",
      R"({"enum":["a",1,-1,1.0,null,true,"\u00e9","hello"]})", R"({"enum":[[1,2,3],{"a":1},"a"]})",
      R"({"enum":[]})", R"({"enum":[-0.0,0,5.0,9223372036854775808]})",
      R"({"type":"string","minLength":5,"enum":["hello"],"pattern":"^h"})",
      R"({"type":"integer","required":["a"],"minLength":1,"enum":[1,2,3]})", "[1]", "42", "null", "{",
  };
  expect_scan_agrees(schemas, testing::json_corpus());
}

// The scan's fast paths at their edges: a quote, escape, control byte or
// UTF-8 sequence at every offset around the 16-byte blocks strings are
// searched in, in a top-level string, an array and a key; numbers at the
// limits of 64 bits; nested containers and repeated keys in the compact text
// of a type error.
TEST(SchemaValidator, ScanEdgesAgreeWithTheTree) {
  std::vector<std::string> docs;
  // The entries mix valid escapes, a surrogate pair, a lone surrogate, an unknown escape, UTF-8
  // sequences of two to four bytes, control bytes, malformed UTF-8, a bare quote and a bare
  // backslash. Some make the document unreadable; then the two paths must give the same parse
  // error.
  const char* specials[] = {"\\\"", "\\n", "\\u00e9", "\\ud83d\\ude00", "\\ud83d", "\\q", "\xc3\xa9",
                            "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe2\x80\xa8", "\x01", "\x1f", "\x7f",
                            "\xff", "\xc3", "\xed\xa0\x80", "\"", "\\"};
  // Leading spaces shift where the string starts, and lengths up to 33 run one byte past two full
  // blocks.
  for (std::size_t indent : {0, 1, 7, 15, 16}) {
    const std::string pad(indent, ' ');
    for (std::size_t len = 0; len <= 33; ++len) {
      for (std::size_t at = 0; at <= len; ++at) {
        for (const char* special : specials) {
          std::string body(len, 'k');
          // The special goes before position at, so at equal to len appends it just ahead of the
          // closing quote.
          body.insert(at, special);
          docs.push_back(pad + "\"" + body + "\"");
          docs.push_back(pad + "[\"" + body + "\",1]");
          docs.push_back(pad + "{\"" + body + "\":1,\"id\":2}");
          // The closing quote is left off, so the search runs to the end of the text unless the
          // special is itself a quote.
          docs.push_back(pad + "\"" + body);
        }
      }
      docs.push_back(pad + "\"" + std::string(len, 'k') + "\"" + pad);
    }
  }
  // Besides the 64-bit limits, the list holds malformed numbers such as 01, "1." and a lone minus,
  // and exponents too large or too small for a double.
  for (const char* number :
       {"0", "-0", "-0.0", "0.0", "1.0", "5.0", "1e2", "1E+2", "-1e-2", "1e400", "-1e400", "1e-400", "01", "1.", "-",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "99999999999999999999", "123456789012345678901234567890"}) {
    // Alone, the number is judged by its kind; inside an array or object it appears in the compact
    // text of the type error.
    docs.push_back(number);
    docs.push_back(std::string("[") + number + "," + number + "]");
    docs.push_back(std::string("{\"n\":") + number + "}");
  }
  for (const char* nested : {R"([[],{},[[1,"a"],{"b":[true,false,null]}]])", R"({"b":1,"a":[1,{"z":2,"z":3}],"a":2})",
                             R"({"a":1,"a":2,"a":3})", R"({"\u0061":1,"a":2})", R"({"é":1,"\u00e9":2,"e":3})",
                             "[ 1 ,\t2\n,\r3 ]", R"({ "id" : 1 , "name" : "x" })", "[1,]", R"({"a":1,})"}) {
    docs.push_back(nested);
  }
  // No container satisfies the boolean or integer schema, so each readable one has its compact
  // text compared in the error message.
  expect_scan_agrees({R"({"type":"boolean"})", R"({"type":"integer"})", R"({"type":"object","required":["id","kkkk"]})",
                      R"({"type":"string","minLength":3,"maxLength":20,"enum":["kkk","é",1]})"},
                     docs);
  SchemaValidator boolean(R"({"type":"boolean"})");
  // The expected text shows the rewriting: -0 becomes -0.0, 1e2 becomes 100.0, the repeated "a"
  // keeps [3], and the keys are sorted.
  EXPECT_EQ(boolean.validate_json(R"([1, -0, 1e2, "\u00e9", {"b":1,"a":2,"a":[3]}])").text(),
            one("root", R"(Expected boolean, got [1,-0.0,100.0,"é",{"a":[3],"b":1}])"));
}

TEST(UnicodePattern, Rewrites) {
  struct Row {
    const char* in;
    std::string out;
  };
  // The range from \t to \r covers U+0009 to U+000D. Both lists have no brackets of their own, so
  // a row can use them as a whole class or inside a larger one.
  const std::string space = "\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
  const std::string word = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}";
  // The later rows test tracking of context: text between \Q and \E is literal and stays as it is,
  // a ] right after the opening bracket does not close the class, nor does the one ending
  // [:alpha:], and a trailing lone backslash is copied through.
  const Row rows[] = {
      {R"(^\d+$)", R"(^\p{Nd}+$)"},
      {R"(\D)", R"(\P{Nd})"},
      {R"([\d.])", R"([\p{Nd}.])"},
      {R"(\s)", "[" + space + "]"},
      {R"(\S)", "[^" + space + "]"},
      {R"([\s,])", "[" + space + ",]"},
      {R"([^\S])", R"([^\S])"},  // no union to negate inside a class: left to RE2
      {R"(\w+)", "[" + word + "]+"},
      {R"(\\d)", R"(\\d)"},  // an escaped backslash, then a plain d
      {R"(\Q\d\E\d)", R"(\Q\d\E\p{Nd})"},
      {R"([]\d])", R"([]\p{Nd}])"},
      {R"([[:alpha:]\d])", R"([[:alpha:]\p{Nd}])"},
      {R"(\p{Greek}\x{41}\.)", R"(\p{Greek}\x{41}\.)"},
      {R"(trailing\)", R"(trailing\)"},
  };
  for (const auto& r : rows) EXPECT_EQ(unicode_pattern(r.in), r.out) << r.in;
}

}  // namespace
}  // namespace zorv::validation
