#include "zorv/validation/ready_made.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorv::validation {
namespace {

std::vector<std::string> codes(const ValidationResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.errors()) out.push_back(e.field.str() + ":" + e.code.str());
  return out;
}
using Codes = std::vector<std::string>;

TEST(ReadyMade, Username) {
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
  EXPECT_EQ(codes(validate_password("")), (Codes{"password:NOT_EMPTY", "password:MIN_LENGTH"}));
  EXPECT_EQ(codes(validate_password("        ")), Codes{"password:NOT_EMPTY"});
  EXPECT_TRUE(validate_password("correct horse").is_valid());
}

TEST(ReadyMade, EmailUrlIp) {
  std::string long_address = std::string(244, 'a') + "@example.com";  // 256 characters
  ASSERT_EQ(long_address.size(), 256u);
  EXPECT_EQ(codes(validate_email(long_address)), Codes{"email:MAX_LENGTH"});
  EXPECT_TRUE(validate_email(long_address.substr(1)).is_valid());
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
  for (const char* v : {"", "abc", "abcdefgh"}) EXPECT_FALSE(validate_length("t", v, 5, 1).is_valid()) << v;
  EXPECT_EQ(codes(validate_not_empty("comment", "   ")), Codes{"comment:NOT_EMPTY"});
  EXPECT_TRUE(validate_not_empty("comment", "hi").is_valid());
}

}  // namespace
}  // namespace zorv::validation
