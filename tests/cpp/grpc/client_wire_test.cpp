/*
 * Checks the offset and size, or the error text, that locate_bytes_value gives for a cut protobuf
 * message against decode_bytes_value on the uncut one and against known numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorv/grpc/client.h"

namespace zorv::grpc {
namespace {

using namespace std::string_literals;

// A received message comes in slices cut anywhere: the value found across
// pieces, or the refusal, is the one found in the whole message.
TEST(BytesValuePieces, EverySplitReadsAsTheWholeMessage) {
  // 200 takes a two-byte length (c8 01), so some cuts fall inside a varint.
  const std::string messages[] = {
      "",
      "\x0a\x03" "abc",
      "\x0a\x01" "a" "\x0a\x01" "b",
      "\x12\x02" "zz" "\x10\x05" "\x0a\x01" "q" "\x19" "12345678" "\x25" "1234",
      encode_bytes_value(std::string(200, 'v')) + "\x10\x81\x01",
      "\x08\x01",
      "\x0a\x05" "ab",
      "\x02\x00",
      "\x0a\x80",
      "\x19" "1234567",
  };
  for (const std::string& m : messages) {
    const auto whole = decode_bytes_value(m);
    for (std::size_t a = 0; a <= m.size(); ++a) {
      // b starts at a, so empty pieces occur too: a = b = 0 leaves everything in the last one.
      for (std::size_t b = a; b <= m.size(); ++b) {
        const std::string_view v(m);
        const std::vector<std::string_view> pieces = {v.substr(0, a), v.substr(a, b - a), v.substr(b)};
        const auto found = locate_bytes_value(pieces);
        ASSERT_EQ(found.has_value(), whole.has_value()) << "cuts " << a << ", " << b;
        if (found)
          EXPECT_EQ(v.substr(found->offset, found->size), *whole) << "cuts " << a << ", " << b;
        else
          EXPECT_EQ(found.error().text(), whole.error().text());
      }
    }
  }
}

TEST(BytesValuePieces, ValueOffsetAndSize) {
  const std::string m = "\x12\x01" "z" + encode_bytes_value(std::string(300, 'v'));
  const std::vector<std::string_view> pieces = {std::string_view(m).substr(0, 4), std::string_view(m).substr(4)};
  const auto found = locate_bytes_value(pieces);
  ASSERT_TRUE(found);
  // Counted from the message's start, not the piece's: 3 bytes of field 2, the tag and a two-byte
  // length come first.
  EXPECT_EQ(found->offset, 6u);
  EXPECT_EQ(found->size, 300u);
  // No pieces read as an empty message, which is a valid empty value.
  EXPECT_EQ(locate_bytes_value({})->size, 0u);
}

}  // namespace
}  // namespace zorv::grpc
