/*
 * Checks the validation rules in two ways. Tables of Case rows go through expect_cases(), which
 * compares the outcome, message and code of each value. Where a rule follows a fixed pattern,
 * pattern_corpus() generates many near misses, and the rule's answer is compared with that of an
 * RE2 expression. Code point counting is likewise compared with a plain byte loop over random
 * text. The random engines have fixed seeds, so a failure can be repeated.
 */
#include "zorv/validation/rules.h"

#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorv::validation {
namespace {

struct Case {
  std::string value;
  // Empty: the value passes; otherwise the message of the one error.
  std::string message;
  // Compared only when message is not empty, so rows that pass leave both blank.
  std::string code;
};

// A failed check is reported at a line in this function, so the two traces add the rule and the
// value that identify the table row.
void expect_cases(const ValidatorPtr& rule, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(rule->name());
    SCOPED_TRACE("value: \"" + c.value + "\"");
    auto error = rule->validate(c.value);
    if (c.message.empty()) {
      // The message is streamed only if the expectation fails, which is just when error holds a
      // value.
      EXPECT_FALSE(error.has_value()) << error->message;
      continue;
    }
    // An assertion rather than an expectation, because the lines below dereference error. On
    // failure it leaves this function and skips the remaining rows, but the calling test goes on.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->code, c.code);
    // A rule called directly knows no field name and reports "value" in its place.
    EXPECT_EQ(error->field, "value");
    EXPECT_EQ(error->severity, ValidationSeverity::Error);
    EXPECT_FALSE(error->value.has_value());
  }
}

// These take two, three and two bytes in UTF-8 but are one code point each, so rows using them
// tell byte handling from character handling.
const std::string kEAcute = "\xc3\xa9";        // U+00E9
const std::string kIdeographicSpace = "\xe3\x80\x80";  // U+3000
const std::string kArabicIndicOne = "\xd9\xa1";        // U+0661, a Unicode decimal digit

TEST(Rules, NotEmpty) {
  const std::string empty = "Value cannot be empty";
  // Blank means made up entirely of Unicode White_Space, not just ASCII blanks. One other
  // character is enough to pass, as in " a ", and the zero-width U+200B counts as such a
  // character.
  expect_cases(not_empty(), {
                                {"", empty, "NOT_EMPTY"},
                                {" \t\r\n\v\f", empty, "NOT_EMPTY"},
                                {kIdeographicSpace + kIdeographicSpace, empty, "NOT_EMPTY"},
                                {"\xc2\x85\xc2\xa0\xe2\x80\xa8", empty, "NOT_EMPTY"},  // U+0085 U+00A0 U+2028
                                {" a ", "", ""},
                                {"\xe2\x80\x8b", "", ""},  // U+200B is not White_Space
                            });
}

TEST(Rules, LengthsCountCodePoints) {
  // Two accented letters are four bytes but two code points, so they fail a minimum of 3; a byte
  // count would let them through.
  expect_cases(min_length(3), {
                                  {"ab", "Value must be at least 3 characters", "MIN_LENGTH"},
                                  {"abc", "", ""},
                                  {kEAcute + kEAcute, "Value must be at least 3 characters", "MIN_LENGTH"},
                                  {kEAcute + kEAcute + kEAcute, "", ""},
                              });
  // The same four bytes fit a maximum of 2 here, which a byte count would refuse.
  expect_cases(max_length(2), {
                                  {kEAcute + kEAcute, "", ""},
                                  {"abc", "Value must be at most 2 characters", "MAX_LENGTH"},
                                  {"", "", ""},
                              });
  // A minimum of zero accepts the empty value, and a maximum of zero accepts nothing else.
  expect_cases(min_length(0), {{"", "", ""}});
  expect_cases(max_length(0), {{"", "", ""}, {"a", "Value must be at most 0 characters", "MAX_LENGTH"}});
}

TEST(Rules, CodePointLengthCountsEveryByteThatStartsACharacter) {
  // Lengths around the 16-byte blocks and past the 255 blocks whose counts
  // are summed together.
  std::mt19937 rng(1215);
  // 255 blocks of 16 bytes make 4080, so 4079, 4080 and 4081 lie around the end of one summed
  // group, and 8161 is one byte past the second.
  for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 255, 256, 4079, 4080, 4081, 4096, 8161, 10000}) {
    std::string text(n, 'a');
    for (char& c : text) c = static_cast<char>(rng());  // any bytes: only continuation bytes are not counted
    std::uint64_t expected = 0;
    // A byte whose top two bits are 10 continues a character: 0xA9 & 0xC0 is 0x80 and is skipped,
    // while 0xC3 & 0xC0 is 0xC0 and counts. The comparison adds 0 or 1.
    for (char c : text) expected += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(code_point_length(text), expected) << n;
    // 0x80 and 0xBF are the lowest and highest continuation bytes, so long runs of either count
    // nothing. 0xC0 is the first value above them and adds exactly one.
    EXPECT_EQ(code_point_length(std::string(n, '\x80')), 0u) << n;
    EXPECT_EQ(code_point_length(std::string(n, '\xbf') + "\xc0"), 1u) << n;
  }
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += kEAcute + kIdeographicSpace + "a";
  // Each round adds three characters in 2 + 3 + 1 = 6 bytes, so 18000 bytes must count as 9000.
  EXPECT_EQ(code_point_length(wide), 9000u);
}

TEST(Rules, Email) {
  const std::string bad = "Invalid email format";
  // The rows with a line break guard the ends of the value: in some regex dialects $ also matches
  // before a final newline, and the rule must not accept that.
  expect_cases(email(), {
                            {"first.last+tag@mail.example.co", "", ""},
                            {"a_b%c-d@x-y.org", "", ""},
                            {"user@example.c", bad, "EMAIL"},
                            {"user@@example.com", bad, "EMAIL"},
                            {"a@b@example.com", bad, "EMAIL"},
                            {"user@example.com\n", bad, "EMAIL"},
                            {"\nuser@example.com", bad, "EMAIL"},
                            {"user@example", bad, "EMAIL"},
                            {"@example.com", bad, "EMAIL"},
                            {"us er@example.com", bad, "EMAIL"},
                            {"us" + kEAcute + "r@example.com", bad, "EMAIL"},
                            {"", bad, "EMAIL"},
                        });
}

TEST(Rules, IpAddress) {
  const std::string format = "Invalid IP address format";
  const std::string range = "IP address octet out of range";
  expect_cases(ip_address(), {
                                 {"192.168.0.1", "", ""},
                                 {"0.0.0.0", "", ""},
                                 {"255.255.255.255", "", ""},
                                 {"001.002.003.004", "", ""},
                                 {"010.000.001.255", "", ""},
                                 {"256.1.1.1", range, "IP_ADDRESS_RANGE"},
                                 {"1.1.1.256", range, "IP_ADDRESS_RANGE"},
                                 {"999.999.999.999", range, "IP_ADDRESS_RANGE"},
                                 {"1.2.3", format, "IP_ADDRESS"},
                                 {"1.2.3.4.5", format, "IP_ADDRESS"},
                                 {"1.2.3.1000", format, "IP_ADDRESS"},
                                 {"1.2.3.4\n", format, "IP_ADDRESS"},
                                 {"1..2.3", format, "IP_ADDRESS"},
                                 {"a.b.c.d", format, "IP_ADDRESS"},
                                 {"::1", format, "IP_ADDRESS"},
                                 // Unicode digits are not an IP address.
                                 {kArabicIndicOne + ".2.3.4", format, "IP_ADDRESS"},
                             });
}

TEST(Rules, Uuid) {
  const std::string bad = "Invalid UUID format";
  // Layout and hexadecimal digits in either case decide. The version digit in the accepted rows is
  // 1, so the rule is not limited to version 4.
  expect_cases(uuid(), {
                           {"123e4567-e89b-12d3-a456-426614174000", "", ""},
                           {"123E4567-E89B-12D3-A456-426614174000", "", ""},
                           {"123e4567e89b12d3a456426614174000", bad, "UUID"},
                           {"123e4567-e89b-12d3-a456-42661417400g", bad, "UUID"},
                           {"{123e4567-e89b-12d3-a456-426614174000}", bad, "UUID"},
                       });
}

TEST(Rules, Base64AlphanumericNumeric) {
  // Padding may only stand at the end and is at most two signs long, so "a=b" and "abc===" fail.
  // An empty value passes.
  expect_cases(base64(), {
                             {"", "", ""},
                             {"abc=", "", ""},
                             {"QUJD+/==", "", ""},
                             {"a=b", "Invalid Base64 format", "BASE64"},
                             {"abc===", "Invalid Base64 format", "BASE64"},
                             {"ab c", "Invalid Base64 format", "BASE64"},
                         });
  const std::string alnum = "Value must contain only alphanumeric characters";
  // Unlike Base64, this rule needs at least one character.
  expect_cases(alphanumeric(), {
                                   {"abcXYZ019", "", ""},
                                   {"", alnum, "ALPHANUMERIC"},
                                   {"a_b", alnum, "ALPHANUMERIC"},
                                   {"caf" + kEAcute, alnum, "ALPHANUMERIC"},
                               });
  const std::string number = "Value must be a valid number";
  // A minus sign is the one sign allowed, and a decimal point needs digits on both sides, so "1."
  // and ".5" both fail.
  expect_cases(numeric(), {
                              {"-12.50", "", ""},
                              {"0", "", ""},
                              {kArabicIndicOne + kArabicIndicOne, "", ""},  // any Unicode decimal digit
                              {"+1", number, "NUMERIC"},
                              {"1.", number, "NUMERIC"},
                              {".5", number, "NUMERIC"},
                              {"1e3", number, "NUMERIC"},
                              {"--1", number, "NUMERIC"},
                              {"", number, "NUMERIC"},
                          });
}

TEST(Rules, Contains) {
  expect_cases(contains("abc"), {
                                    {"xabcx", "", ""},
                                    {"ab", "Value must contain 'abc'", "CONTAINS"},
                                    {"ABC", "Value must contain 'abc'", "CONTAINS"},
                                });
  // The empty text is found in any value, including an empty one.
  expect_cases(contains(""), {{"", "", ""}, {"anything", "", ""}});
}

TEST(Rules, ValueRulesJudgeOnlyIntegers) {
  // Text that is not a plain integer passes unjudged, since these rules check magnitude and not
  // form: "4" fails a minimum of 5, but "4.9" and " 4" pass.
  expect_cases(min_value(5), {
                                 {"4", "Value must be at least 5", "MIN_VALUE"},
                                 {"-4", "Value must be at least 5", "MIN_VALUE"},
                                 {"5", "", ""},
                                 {"+6", "", ""},
                                 {"abc", "", ""},
                                 {"4.9", "", ""},
                                 {" 4", "", ""},
                                 {"", "", ""},
                                 {"-", "", ""},
                             });
  // The last row is the smallest signed 64-bit integer, which must be read without overflow to be
  // judged below -1.
  expect_cases(max_value(-1), {
                                  {"0", "Value must be at most -1", "MAX_VALUE"},
                                  {"-1", "", ""},
                                  {"-9223372036854775808", "", ""},
                              });
  const std::string between = "Value must be between 1 and 10";
  // The largest 64-bit integer is still judged and rejected, while a longer run of digits cannot
  // be read as one and passes.
  expect_cases(range(1, 10), {
                                 {"0", between, "RANGE"},
                                 {"11", between, "RANGE"},
                                 {"+7", "", ""},
                                 {"1", "", ""},
                                 {"10", "", ""},
                                 {"99999999999999999999", "", ""},  // not a 64-bit integer
                                 {"9223372036854775807", between, "RANGE"},
                                 {"1e1", "", ""},
                             });
  // A reversed range rejects every integer.
  expect_cases(range(5, 1), {{"3", "Value must be between 5 and 1", "RANGE"}, {"x", "", ""}});
}

TEST(Rules, Url) {
  expect_cases(url(), {
                          {"https://example.com/path?q=1", "", ""},
                          {"mailto:someone@example.com", "", ""},
                          {"localhost:8080", "", ""},  // a scheme and a path
                          {"not a url", "Invalid URL format", "URL"},
                          {"127.0.0.1:8080", "Invalid URL format", "URL"},
                          {"example.com", "Invalid URL format", "URL"},
                      });
}

TEST(Rules, NamesAreKindNames) {
  // The arguments are arbitrary; a name stays the same whatever the bound or text given to the
  // rule.
  const std::vector<std::pair<ValidatorPtr, std::string>> rules = {
      {not_empty(), "NotEmpty"},   {min_length(1), "MinLength"},  {max_length(1), "MaxLength"},
      {email(), "Email"},          {url(), "Url"},                {ip_address(), "IpAddress"},
      {uuid(), "Uuid"},            {base64(), "Base64"},          {alphanumeric(), "Alphanumeric"},
      {numeric(), "Numeric"},      {contains("x"), "Contains"},   {min_value(1), "MinValue"},
      {max_value(1), "MaxValue"},  {range(1, 2), "Range"},
  };
  for (const auto& [rule, name] : rules) EXPECT_EQ(rule->name(), name);
}

// Texts near the edges of the fixed patterns: seeds that pass, cut, joined
// and mutated with the characters the patterns care about.
std::vector<std::string> pattern_corpus(const std::vector<std::string>& seeds, std::string_view alphabet) {
  std::mt19937 rng(20261215);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // The seeds go in unchanged first, so each is tested as written before its mutations.
  std::vector<std::string> out = seeds;
  for (int k = 0; k < 40000; ++k) {
    std::string s = seeds[pick(seeds.size())];
    const std::size_t edits = 1 + pick(4);
    for (std::size_t e = 0; e < edits; ++e) {
      const char c = alphabet[pick(alphabet.size())];
      // Drawn from 0 to the size inclusive, so insertion can also happen at the end; removal and
      // replacement need an existing byte and skip that position. An earlier cut may have emptied
      // the text, hence the separate zero.
      const std::size_t at = s.empty() ? 0 : pick(s.size() + 1);
      switch (pick(4)) {
        case 0: s.insert(at, 1, c); break;
        case 1: if (at < s.size()) s.erase(at, 1); break;
        case 2: if (at < s.size()) s[at] = c; break;
        default: s = s.substr(0, at); break;
      }
    }
    out.push_back(std::move(s));
  }
  // Short texts of 0 to 11 characters built from the alphabet alone, reaching forms that a few
  // edits to a seed would not.
  for (int k = 0; k < 10000; ++k) {
    std::string s;
    for (std::size_t n = pick(12); n > 0; --n) s += alphabet[pick(alphabet.size())];
    out.push_back(std::move(s));
  }
  return out;
}

// The hand-written matchers must answer as the expressions they replace.
TEST(Rules, FixedPatternsAgreeWithTheirExpressions) {
  // Bytes that matter to some pattern, with line breaks, a space, a NUL and
  // non-ASCII lead and continuation bytes.
  // The neighbours of the letter range ('`', '{', '@', '[') and bytes that
  // read as letters once 0x20 is or-ed in and 0x80 wrapped ("\xc1\xe1\xfa").
  const std::string alphabet =
      std::string("aZz09x.@-_%+/=:{}Gg \n\t`[~") + '\0' + "\xc3\xa9\xd9\xa1\xc1\xe1\xfa";
  struct Subject {
    const char* pattern;
    ValidatorPtr rule;
    std::vector<std::string> seeds;
  };
  // Seeds sit near the limits of their expression and need not pass. The email expression allows
  // adjacent dots, so "a@b..cd" matches. For Base64 a lone "a" matches, as length is not
  // restricted to multiples of four, but "===" does not, having one sign too many.
  const std::vector<Subject> subjects = {
      {"^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$", email(),
       {"first.last+tag@example.com", "a@b.cd", "x_%-@a-b.c.de", "u@1.2.3.com", "a@.b.cd", "a@b..cd",
        // Local parts and domains on either side of 16 bytes, and long ones.
        "abcdefghijklmno@example.com", "abcdefghijklmnop@example.com", "abcdefghijklmnopq@example.com",
        "a@abcdefghijklmn.com", "a@abcdefghijklmnopqrstuvwxyz.example.com",
        "first.last+tag_%-.more.words.in.the.local.part@sub-domain.of.a.long.example.org"}},
      {"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$", uuid(),
       {"123e4567-e89b-12d3-a456-426614174000", "ABCDEF01-2345-6789-abcd-ef0123456789"}},
      {"^[A-Za-z0-9+/]*={0,2}$", base64(), {"", "QUJD+/==", "abc=", "a", "==="}},
      {"^[a-zA-Z0-9]+$", alphanumeric(), {"abc", "Z9", "a"}},
  };
  for (const auto& subject : subjects) {
    SCOPED_TRACE(subject.pattern);
    const RE2 re(subject.pattern);
    // An expression that failed to compile would match nothing, leaving the comparison below
    // without meaning.
    ASSERT_TRUE(re.ok());
    int passes = 0;
    for (const auto& v : pattern_corpus(subject.seeds, alphabet)) {
      const bool expected = RE2::FullMatch(v, re);
      passes += expected;
      // A rule passes a value by returning no error, hence the negation. The assertion ends the
      // test at the first disagreement instead of reporting thousands.
      ASSERT_EQ(!subject.rule->validate(v).has_value(), expected) << "value: \"" << v << "\"";
    }
    // Agreement would prove little if nearly every text were refused, so more than 100 must match
    // for each expression.
    EXPECT_GT(passes, 100);  // the corpus reaches both answers
  }

  // The address rule: the expression (ASCII digits), then any part above 255.
  const RE2 ipv4("^([0-9]{1,3}\\.){3}[0-9]{1,3}$");
  const auto rule = ip_address();
  int in_range = 0, out_of_range = 0;
  for (const auto& v : pattern_corpus({"192.168.0.1", "010.000.001.255", "256.1.1.1", "1.2.3.999", "0.0.0.0"},
                                      "0123456789.9a \n\xd9\xa1")) {
    // Stays empty when the address should pass, matching the empty text used below for a missing
    // error.
    std::string expected;
    if (!RE2::FullMatch(v, ipv4)) {
      expected = "IP_ADDRESS";
    } else {
      std::size_t start = 0;
      while (expected.empty() && start <= v.size()) {
        const std::size_t dot = std::min(v.find('.', start), v.size());
        // The match above guarantees one to three ASCII digits in each part, so stoi() can neither
        // throw nor overflow.
        if (std::stoi(v.substr(start, dot - start)) > 255) expected = "IP_ADDRESS_RANGE";
        start = dot + 1;
      }
    }
    in_range += expected.empty();
    out_of_range += expected == "IP_ADDRESS_RANGE";
    auto error = rule->validate(v);
    ASSERT_EQ(error ? error->code : "", expected) << "value: \"" << v << "\"";
  }
  // Both outcomes for well-formed addresses must occur often enough; format errors are not
  // counted.
  EXPECT_GT(in_range, 100);
  EXPECT_GT(out_of_range, 100);
}

}  // namespace
}  // namespace zorv::validation
