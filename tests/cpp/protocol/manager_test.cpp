/*
 * Checks the JSON text of frames and responses, and the manager's choice of protocol and its
 * counters. Whole strings are compared where the content is fixed, so field order and spacing are
 * part of what is tested. Payloads are written as arrays of byte values, not as text.
 */
#include "zorv/protocol/manager.h"

#include <gtest/gtest.h>

namespace zorv::protocol {
namespace {

TEST(Frame, JsonIsExact) {
  Frame f;
  f.header.sequence_number = 7;
  f.header.length = 3;
  f.header.timestamp = 1700000000123;
  f.payload = "\x01\x02\x03";
  f.source_id = "protocol_manager";
  f.target_id = "t";
  EXPECT_EQ(frame_json(f),
            R"({"header":{"version":1,"frame_type":"Data","sequence_number":7,"length":3,"timestamp":1700000000123,)"
            R"("flags":0,"auth_tag_offset":0},"payload":[1,2,3],"source_id":"protocol_manager","target_id":"t"})");
  // The length is given because the literal begins with a NUL. The second byte must come out as
  // 255, not as the -1 a signed char would give.
  f.payload = std::string("\x00\xff", 2);
  f.target_id = "q\"b\\t\t\x01\xc3\xa9";
  std::string json = frame_json(f);
  EXPECT_NE(json.find(R"("payload":[0,255])"), std::string::npos);
  EXPECT_NE(json.find(R"("target_id":"q\"b\\t\t\u0001)" "\xc3\xa9\"}"), std::string::npos);
  f.payload.clear();
  EXPECT_NE(frame_json(f).find(R"("payload":[])"), std::string::npos);
}

// The default stays Global until initialize() takes over the configured type, which then also
// shows in the response. The arguments 3 and 9 supply the sequence and both times; only the
// payload's size is reported, not its bytes.
TEST(ProtocolManager, InitializeAdoptsTheProtocol) {
  ProtocolManager m;
  EXPECT_EQ(m.default_protocol(), ProtocolType::Global);
  ProtocolConfig c;
  c.protocol_type = ProtocolType::Private;
  ASSERT_TRUE(m.initialize(c));
  EXPECT_EQ(m.default_protocol(), ProtocolType::Private);
  Frame f;
  f.source_id = "s";
  f.payload = "abcd";
  EXPECT_EQ(m.build_response_data("t", f, 3, 9),
            R"({"status":"delivered","target":"t","source":"s","sequence":3,"timestamp":9,"frame_type":"Data",)"
            R"("payload_size":4,"protocol":"Private","delivery":{"delivered_at":9,"hops":1,"route":["s","t"]}})");
}

// One send counts as one message sent and one received. The byte counts pass 100 for a two-byte
// payload because they cover encoded text. The reply data starts with 123, the code of an opening
// brace, as it is itself a JSON object.
TEST(ProtocolManager, StatisticsCountFramesAndResponses) {
  ProtocolManager m;
  std::string reply = m.send_message("t", "xy");
  ProtocolStats s = m.stats();
  EXPECT_EQ(s.messages_sent, 1u);
  EXPECT_EQ(s.messages_received, 1u);
  EXPECT_GT(s.bytes_sent, 100u);
  EXPECT_GT(s.bytes_received, 100u);
  EXPECT_EQ(s.errors, 0u);
  EXPECT_TRUE(reply.starts_with(R"({"success":true,"sequence_number":0,"target_id":"t","response_data":[123,)"));
  EXPECT_FALSE(m.get_connection_info("x"));
  EXPECT_FALSE(m.close_connection("x"));
}

// A failed response keeps the same fields as a successful one.
TEST(ProtocolResponse, Json) {
  ProtocolResponse r{false, 5, "t", "ab", 8};
  EXPECT_EQ(response_json(r),
            R"({"success":false,"sequence_number":5,"target_id":"t","response_data":[97,98],"timestamp":8})");
}

}  // namespace
}  // namespace zorv::protocol
