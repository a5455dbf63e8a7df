/*
 * Checks the validate_ functions first against chosen inputs with known codes or texts, then
 * against runners built from the same rules. The first tests reduce a result to field and code
 * with codes(). The last test runs the list from edge_inputs() through both forms and compares
 * them with described(), which also covers messages, severities, values and the number of
 * warnings.
 */
#include "zorv/validation/ready_made.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorv/validation/runner.h"

namespace zorv::validation {
namespace {

// Errors stay in the order reported, so the expected lists also pin the order in which rules are
// applied.
std::vector<std::string> codes(const ValidationResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.errors()) out.push_back(e.field.str() + ":" + e.code.str());
  return out;
}
using Codes = std::vector<std::string>;

TEST(ReadyMade, Username) {
  // An empty name breaks three rules and gets three errors: checking goes on after the first
  // failure.
  auto empty = validate_username("");
  EXPECT_EQ(empty.text(),
            "Validation failed with 3 error(s): username: Value cannot be empty, username: Value must be at least 3 "
            "characters, username: Value must contain only alphanumeric characters");
  EXPECT_TRUE(validate_username(std::string(32, 'a')).is_valid());
  EXPECT_EQ(validate_username(std::string(33, 'a')).text(),
            "Validation failed with 1 error(s): username: Value must be at most 32 characters");
  EXPECT_EQ(codes(validate_username("user_name")), Codes{"username:ALPHANUMERIC"});
  EXPECT_EQ(codes(validate_username("ab")), Codes{"username:MIN_LENGTH"});
}

TEST(ReadyMade, Password) {
  EXPECT_EQ(codes(validate_password("abcdefg")), Codes{"password:MIN_LENGTH"});
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(codes(validate_password("")), (Codes{"password:NOT_EMPTY", "password:MIN_LENGTH"}));
  // Eight spaces satisfy the minimum length, yet white space alone still counts as empty.
  EXPECT_EQ(codes(validate_password("        ")), Codes{"password:NOT_EMPTY"});
  EXPECT_TRUE(validate_password("correct horse").is_valid());
}

TEST(ReadyMade, EmailUrlIp) {
  // 244 + 12 = 256, one over the limit of 255; dropping the first character below gives the
  // longest accepted length.
  std::string long_address = std::string(244, 'a') + "@example.com";  // 256 characters
  ASSERT_EQ(long_address.size(), 256u);
  EXPECT_EQ(codes(validate_email(long_address)), Codes{"email:MAX_LENGTH"});
  EXPECT_TRUE(validate_email(long_address.substr(1)).is_valid());
  // An empty address gets the format error alone, without a NOT_EMPTY beside it.
  EXPECT_EQ(codes(validate_email("")), Codes{"email:EMAIL"});
  EXPECT_EQ(codes(validate_url("no scheme")), Codes{"url:URL"});
  EXPECT_TRUE(validate_url("http://[::1]:8080/").is_valid());
  EXPECT_EQ(codes(validate_ip("300.1.1.1")), Codes{"ip:IP_ADDRESS_RANGE"});
  EXPECT_EQ(codes(validate_ip("1.2.3")), Codes{"ip:IP_ADDRESS"});
}

TEST(ReadyMade, LengthAndNotEmpty) {
  EXPECT_EQ(validate_length("title", "a", 2, 4).text(),
            "Validation failed with 1 error(s): title: Value must be at least 2 characters");
  EXPECT_TRUE(validate_length("title", "abc", 2, 4).is_valid());
  // With the minimum above the maximum no length can pass: "" is too short, "abc" breaks both
  // bounds and "abcdefgh" is too long.
  for (const char* v : {"", "abc", "abcdefgh"}) EXPECT_FALSE(validate_length("t", v, 5, 1).is_valid()) << v;
  EXPECT_EQ(codes(validate_not_empty("comment", "   ")), Codes{"comment:NOT_EMPTY"});
  EXPECT_TRUE(validate_not_empty("comment", "hi").is_valid());
}

// Everything a result says, for comparing two results.
std::string described(const ValidationResult& r) {
  // Warnings enter as a count only, so two results whose warnings differ just in text are
  // described alike.
  std::string out = r.is_valid() ? "valid" : "invalid";
  for (const auto& e : r.errors())
    out += "|" + e.field.str() + "/" + e.message.str() + "/" + e.code.str() + "/" +
           std::to_string(static_cast<int>(e.severity)) + (e.value ? "/" + *e.value : "");
  return out + "|" + std::to_string(r.warnings().size()) + "|" + r.text();
}

// Inputs at every rule's edges: empty, white space only, lengths around each
// bound (in bytes and in code points), bad characters, addresses, URLs.
std::vector<std::string> edge_inputs() {
  std::vector<std::string> v = {"", " ", "\t\n", "\u3000", "a", "ab", "abc", "ab1", "user_name", "user name",
                                "abcdefg", "abcdefgh", "        ", "correct horse", "\u00e9\u00e9", "\u00e9\u00e9\u00e9",
                                "a@b", "a@b.cd", "first.last+tag@example.com", "user@example.c", "@example.com",
                                "user@", "user@@example.com", "user@example.com\n", "http://[::1]:8080/",
                                "no scheme", "mailto:x@y", "http://a:99999", "1.2.3.4", "300.1.1.1", "1.2.3",
                                "010.000.001.255", "1.2.3.4.5", "\xff\xfe"};
  // The lengths surround the bounds 3, 8, 32 and 255. The wide text tells bytes from code points:
  // for n = 2 it has four bytes but two code points, so a minimum of 3 must reject it.
  for (std::size_t n : {2, 3, 4, 7, 8, 9, 31, 32, 33, 254, 255, 256}) {
    v.push_back(std::string(n, 'a'));
    std::string wide;
    for (std::size_t i = 0; i < n; ++i) wide += "\u00e9";  // two bytes, one code point each
    v.push_back(wide);
  }
  // These have 255, 256 and 262 characters; the last also has a local part of characters the email
  // rule refuses, so it breaks format and length together.
  v.push_back(std::string(243, 'a') + "@example.com");
  v.push_back(std::string(244, 'a') + "@example.com");
  v.push_back(std::string(250, '!') + "@example.com");
  return v;
}

// The ready-made validations give what the same rules give through a runner.
TEST(ReadyMade, SameResultsAsTheirCompositionOfRules) {
  auto single = [](const char* field, ValidatorPtr rule) {
    ValidatorBuilder b(field);
    b.add(std::move(rule));
    return std::move(b).build();
  };
  struct Case {
    const char* name;
    std::function<ValidationResult(std::string_view)> ready;
    ValidationRunner runner;
  };
  // Rules must be added in the order the ready-made function reports them, because described()
  // lists errors in sequence and a swap would show up as a difference.
  std::vector<Case> cases;
  cases.push_back({"email", validate_email, ValidatorBuilder("email").email().max_length(255).build()});
  cases.push_back({"username", validate_username,
                   ValidatorBuilder("username").not_empty().min_length(3).max_length(32).alphanumeric().build()});
  cases.push_back({"password", validate_password, ValidatorBuilder("password").not_empty().min_length(8).build()});
  cases.push_back({"url", validate_url, single("url", url())});
  cases.push_back({"ip", validate_ip, single("ip", ip_address())});
  // The lambda fixes the field name and bounds, leaving the one-argument form that Case stores.
  cases.push_back({"length 3..8", [](std::string_view v) { return validate_length("title", v, 3, 8); },
                   ValidatorBuilder("title").min_length(3).max_length(8).build()});
  cases.push_back({"length 9..2", [](std::string_view v) { return validate_length("t", v, 9, 2); },
                   ValidatorBuilder("t").min_length(9).max_length(2).build()});
  // An unnamed field with both bounds zero: only the empty input passes.
  cases.push_back({"length unnamed", [](std::string_view v) { return validate_length("", v, 0, 0); },
                   ValidatorBuilder("").min_length(0).max_length(0).build()});
  cases.push_back({"not empty", [](std::string_view v) { return validate_not_empty("comment", v); },
                   ValidatorBuilder("comment").not_empty().build()});
  // Each runner serves the whole input list, so anything carried over from one run to the next
  // would show as a mismatch.
  for (const auto& c : cases)
    for (const std::string& v : edge_inputs())
      EXPECT_EQ(described(c.ready(v)), described(c.runner.run(v))) << c.name << " of '" << v << "'";
}

}  // namespace
}  // namespace zorv::validation
