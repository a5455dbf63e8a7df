#include "zorv/queue/message.h"

#include <gtest/gtest.h>

using zorv::queue::message_from_json;
using zorv::queue::message_to_json;
using zorv::queue::QueueMessage;

namespace {

QueueMessage fixed() {
  QueueMessage m;
  m.id = "6f1c2a3e-0000-4000-8000-000000000001";
  m.payload = {0, 104, 255};
  m.headers = {{"k", "v\"q"}};
  m.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + std::chrono::nanoseconds(123456789));
  m.retry_count = 2;
  m.max_retries = 5;
  return m;
}

constexpr const char* kFixedJson =
    R"({"id":"6f1c2a3e-0000-4000-8000-000000000001","payload":[0,104,255],"headers":{"k":"v\"q"},)"
    R"("timestamp":{"secs_since_epoch":1700000000,"nanos_since_epoch":123456789},"retry_count":2,"max_retries":5})";

}  // namespace

TEST(QueueMessage, NewMessagesHaveFreshIdsAndDefaults) {
  auto a = QueueMessage::create({1, 2});
  auto b = QueueMessage::create({1, 2});
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.id[14], '4');
  EXPECT_TRUE(a.headers.empty());
  EXPECT_EQ(a.retry_count, 0u);
  EXPECT_EQ(a.max_retries, 3u);
}

TEST(QueueMessage, WritesExactCompactForm) {
  EXPECT_EQ(*message_to_json(fixed()), kFixedJson);
  QueueMessage empty = fixed();
  empty.payload.clear();
  empty.headers.clear();
  auto text = *message_to_json(empty);
  EXPECT_NE(text.find(R"("payload":[],"headers":{},)"), std::string::npos) << text;
}

TEST(QueueMessage, RoundTripKeepsEveryField) {
  auto m = QueueMessage::create({0, 255, 10});
  m.headers["a"] = "é\n";
  m.headers["b"] = "";
  auto back = message_from_json(*message_to_json(m));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
}

TEST(QueueMessage, TimestampBeforeEpochIsRefused) {
  auto m = fixed();
  m.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(-1));
  auto r = message_to_json(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Serialization error: SystemTime must be later than UNIX_EPOCH");
}

TEST(QueueMessage, ReaderAcceptsExtrasWhitespaceArraysAndCarry) {
  auto with_extra = message_from_json(
      R"( { "priority" : [1,{"x":null}], "id":"x","payload":[],"headers":{"h":"1","h":"2"},)"
      R"("timestamp":{"secs_since_epoch":1,"nanos_since_epoch":1500000000},"retry_count":0,"max_retries":3} )");
  ASSERT_TRUE(with_extra) << with_extra.error().message();
  EXPECT_EQ(with_extra->headers.at("h"), "2");
  EXPECT_EQ(with_extra->timestamp.time_since_epoch(), std::chrono::milliseconds(2500));

  auto arr = message_from_json(R"(["x",[1,2],{},[5,7],1,2])");
  ASSERT_TRUE(arr) << arr.error().message();
  EXPECT_EQ(arr->payload, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(arr->timestamp.time_since_epoch(), std::chrono::seconds(5) + std::chrono::nanoseconds(7));
  EXPECT_EQ(arr->max_retries, 2u);
}

TEST(QueueMessage, ReaderErrorTable) {
  const std::string ts = R"("timestamp":{"secs_since_epoch":1,"nanos_since_epoch":0})";
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {R"({"id":"x","payload":[],"headers":{},)" + ts + R"(,"retry_count":0})",
       "Serialization error: missing field `max_retries` at line 1 column 109"},
      {R"({"id":"x","id":"y"})", "Serialization error: duplicate field `id` at line 1 column 14"},
      {R"(["x",[],{},[1,0],0])",
       "Serialization error: invalid length 5, expected struct ZORVQueueMessage with 6 elements at line 1 column 19"},
      {R"(["x",[],{},[1,0],0,3,9])", "Serialization error: trailing characters at line 1 column 22"},
      {R"({"id":"x","payload":"hi"})",
       "Serialization error: invalid type: string \"hi\", expected a sequence at line 1 column 24"},
      {R"({"id":"x","payload":[1,256]})",
       "Serialization error: invalid value: integer `256`, expected u8 at line 1 column 26"},
      {R"("text")", "Serialization error: invalid type: string \"text\", expected struct ZORVQueueMessage at line 1 column 6"},
      {R"({"id":"x","payload":[],"headers":{},"timestamp":{"secs":1})",
       "Serialization error: unknown field `secs`, expected `secs_since_epoch` or `nanos_since_epoch` at line 1 column 55"},
      {R"({"id":"x","payload":[],"headers":{},"timestamp":{"secs_since_epoch":18446744073709551615,"nanos_since_epoch":1000000000}})",
       "Serialization error: overflow deserializing SystemTime epoch offset at line 1 column 120"},
      {std::string(R"({"id":"x","payload":[],"headers":{},)") + ts + R"(,"retry_count":0,"max_retries":3} x)",
       "Serialization error: trailing characters at line 1 column 127"},
      {"{\n\"id\":1}", "Serialization error: invalid type: integer `1`, expected a string at line 2 column 6"},
      {R"({"id":"x","retry_count":-1})", "Serialization error: invalid value: integer `-1`, expected u32 at line 1 column 26"},
      {R"({"id":"x")", "Serialization error: EOF while parsing an object at line 1 column 9"},
  };
  for (const auto& c : cases) {
    auto r = message_from_json(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().kind(), zorv::ErrorKind::Serde);
    EXPECT_EQ(r.error().message(), c.message) << c.input;
  }
}

TEST(QueueMessage, DepthLimitInIgnoredMembers) {
  auto nested = [](int levels) {
    return R"({"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  auto deep = message_from_json(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("recursion limit exceeded"), std::string::npos) << deep.error().message();
  auto ok_depth = message_from_json(nested(126));
  ASSERT_FALSE(ok_depth);
  EXPECT_NE(ok_depth.error().message().find("missing field `id`"), std::string::npos) << ok_depth.error().message();
}
