/*
 * Pins down the text and bytes the gRPC code puts out and takes in. Responses are compared byte
 * for byte, request heads go through parse_request_head, and protobuf messages through the encoder
 * and decoder. The rest fixes error wording, path checks and the state of a client that has not
 * connected.
 */
#include "zorv/grpc/framing.h"

#include <gtest/gtest.h>

#include "zorv/grpc/client.h"
#include "zorv/grpc/error.h"

namespace zorv::grpc {
namespace {

using namespace std::string_literals;

TEST(Framing, SuccessFrameIsByteExact) {
  std::string frame = grpc_success_response("hi");
  // The s suffix keeps the zero bytes of the length prefix, which a plain literal would end at.
  EXPECT_EQ(frame, "HTTP/2.0 200 OK\r\ncontent-type: application/grpc\r\n\r\n"s + "\0\0\0\x02"s +
                       "hi\r\ngrpc-status: 0\r\n\r\n");
  // 51 bytes of head, 4 of length, 2 of message and 20 of trailer.
  EXPECT_EQ(frame.size(), 77u);
  EXPECT_EQ(grpc_success_response("").size(), 75u);
  std::string big = grpc_success_response(std::string(0x010203, 'x'));
  // 0x010203 has a different value in each byte, so a wrong byte order in the prefix would show.
  EXPECT_EQ(big.substr(51, 4), "\0\x01\x02\x03"s);
}

TEST(Framing, ErrorFrameIsByteExact) {
  // An error frame has no length prefix: the status lines follow the head directly.
  EXPECT_EQ(grpc_error_response("Service not found: nosuch"),
            "HTTP/2.0 200 OK\r\ncontent-type: application/grpc\r\n\r\n\r\ngrpc-status: 2\r\ngrpc-message: "
            "Service not found: nosuch\r\n\r\n");
  EXPECT_EQ(grpc_error_response("").size(), 87u);
}

TEST(Framing, PathLines) {
  struct Case {
    std::string header;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // Leading slashes are dropped, and a line counts if its first token merely contains ":path". A
  // path must have exactly two parts, though the second may be empty; other lines are passed over,
  // so /a/b/c and /a give way to /x/y.
  const Case cases[] = {
      {":path /echo.Echo/Say", std::pair{"echo.Echo"s, "Say"s}},
      {":path //echo.Echo/Say", std::pair{"echo.Echo"s, "Say"s}},
      {":path /svc/", std::pair{"svc"s, ""s}},
      {"x-:path-info /svc/m", std::pair{"svc"s, "m"s}},
      {":path /a/b/c\r\n:path /a\r\n:path /x/y", std::pair{"x"s, "y"s}},
      {":path\t/A/B\r\nother", std::pair{"A"s, "B"s}},
      {"\xe2\x80\x83:path\xe2\x80\x83/u/v", std::pair{"u"s, "v"s}},  // an em space separates tokens
      {":path /a/b/c", std::nullopt},
      {":path", std::nullopt},
      {"GET / HTTP/1.1\r\nhost: x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto head = parse_request_head(c.header);
    // Stops here on a mismatch, since the lines below dereference c.expected whenever head has a
    // value.
    ASSERT_EQ(head.has_value(), c.expected.has_value()) << c.header;
    if (head) {
      EXPECT_EQ(head->service, c.expected->first) << c.header;
      EXPECT_EQ(head->method, c.expected->second) << c.header;
    }
  }
}

TEST(Framing, ContentLength) {
  // The header name matches in any case, and blanks around the number are ignored.
  auto head = parse_request_head(":path /s/m\r\nContent-Length:  12 ");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->content_length, 12u);
  head = parse_request_head(":path /s/m\r\ncontent-length: twelve");
  ASSERT_TRUE(head);
  // A length that is not a number does not refuse the head; it is only flagged.
  EXPECT_TRUE(head->bad_content_length);
  EXPECT_FALSE(parse_request_head(":path /s/m")->content_length);
}

TEST(GrpcError, DisplayAndConversion) {
  EXPECT_EQ(GrpcError::server("x").display(), "Server error: x");
  Error e = GrpcError::server("x").to_error();
  EXPECT_EQ(e.kind(), ErrorKind::Other);
  EXPECT_EQ(e.message(), "gRPC error: Server error: x");
  // The prefix is added whatever the text says, so a text that already starts with it shows it
  // twice.
  EXPECT_EQ(GrpcError::connection("Connection failed: refused").to_error().message(),
            "gRPC error: Connection failed: Connection failed: refused");
  EXPECT_EQ(GrpcError::client("c").display(), "Client error: c");
  EXPECT_EQ(GrpcError::service_not_found("s").display(), "Service not found: s");
}

TEST(BytesValue, EncodeAndDecode) {
  // An empty value is written as no field at all, and decoding an empty message gives it back.
  EXPECT_EQ(encode_bytes_value(""), "");
  // The literal is split because a hex escape would take the letters abc as further digits.
  EXPECT_EQ(encode_bytes_value("abc"), "\x0a\x03" "abc");
  // 300 is 2 * 128 + 44: the low seven bits with the continuation bit give ac, then 02.
  EXPECT_EQ(encode_bytes_value(std::string(300, 'x')).substr(0, 3), "\x0a\xac\x02");
  struct Case {
    std::string message;
    std::optional<std::string> value;
  };
  // When field 1 occurs twice the last one wins; nullopt stands for a refusal.
  const Case cases[] = {
      {"", ""s},
      {"\x0a\x03" "abc", "abc"s},
      {"\x0a\x01" "a" "\x0a\x01" "b", "b"s},
      {"\x12\x02" "zz" "\x10\x05" "\x0a\x01" "q", "q"s},  // other fields are skipped
      {"\x08\x01", std::nullopt},                       // field 1 with the varint wire type
      {"\x0a\x05" "ab", std::nullopt},                  // truncated
      {"\x02\x00", std::nullopt},                       // field number 0
  };
  for (const auto& c : cases) {
    auto r = decode_bytes_value(c.message);
    ASSERT_EQ(r.has_value(), c.value.has_value());
    if (r)
      EXPECT_EQ(*r, *c.value);
    else
      EXPECT_TRUE(r.error().text().starts_with("failed to decode Protobuf message: ")) << r.error().text();
  }
}

TEST(ClientPath, RefusedCharacters) {
  EXPECT_FALSE(path_error("//"));
  // A query is allowed; a space or the DEL byte is not.
  EXPECT_FALSE(path_error("/svc.S/M?x=1"));
  EXPECT_EQ(path_error("/s vc/M"), "invalid uri character");
  EXPECT_EQ(path_error("/svc/\x7f"), "invalid uri character");
  EXPECT_EQ(status_code_name(12), "Unimplemented");
  EXPECT_EQ(status_code_name(16), "Unauthenticated");
}

TEST(Client, NotConnected) {
  // Without connect() the call reports the client's own state, not a connection failure.
  GrpcClient c("http://127.0.0.1:1");
  auto r = c.call("s", "m", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "gRPC error: Client error: Not connected to gRPC server");
  EXPECT_EQ(c.timeout_secs(), 30u);
  EXPECT_EQ(c.retry_delay_ms(), 100u);
  EXPECT_EQ(c.max_retries(), 3u);
}

}  // namespace
}  // namespace zorv::grpc
