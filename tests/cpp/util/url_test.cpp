#include "zorv/util/url.h"

#include <gtest/gtest.h>

namespace zorv::util {
namespace {

TEST(RedactUrl, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"redis://:pw@host:6379/0", "redis://host:6379/0"},
      {"amqp://guest:guest@mq:5672/%2f?heartbeat=10", "amqp://mq:5672/%2f"},
      {"postgres://u:p%40ss@db/app?sslmode=require&password=x", "postgres://db/app"},
      {"https://api.example/cb?code=abc#t=1", "https://api.example/cb"},
      {"https://host/path#access_token=secret", "https://host/path"},
      {"wss://user:a@b@ws.example:443/chat", "wss://ws.example:443/chat"},
      {"http://host/a@b", "http://host/a@b"},
      // Passwords holding the characters that end an authority.
      {"redis://:ab/S3CRET@127.0.0.1:1", "redis://127.0.0.1:1"},
      {"redis://:ab?S3CRET@127.0.0.1:1/0", "redis://127.0.0.1:1/0"},
      {"amqp://u:ab#S3CRET@mq:5672/%2f", "amqp://mq:5672/%2f"},
      {"redis://u:a/b?c#d@e@host:1/2?x=1", "redis://host:1/2"},
      {"u:p/w@host:1", "host:1"},
      {"u:p@host:1", "host:1"},
      {"redis://127.0.0.1:6379", "redis://127.0.0.1:6379"},
      {"redis://[::1]:6379/2?password=x", "redis://[::1]:6379/2"},
      {"http://host/cb?email=a@b", "http://host/cb"},
      // After an authority with a ':', a later '@' may end a password.
      {"http://host:8080/a@b?k=v", "http://b"},
      {"redis://u:1/S3CRETzz@127.0.0.1:1", "redis://127.0.0.1:1"},
      {"redis://u:12?S3CRETzz@127.0.0.1:1/0", "redis://127.0.0.1:1/0"},
      {"redis://u:12#S3CRETzz@127.0.0.1:1/0", "redis://127.0.0.1:1/0"},
      {"redis://u:p@host:1/S3CRETzz@127.0.0.1:1", "redis://127.0.0.1:1"},
      // Malformed scheme parts: nothing before the last '@' survives.
      {"redis//:S3CRETzz@127.0.0.1:6379", "127.0.0.1:6379"},
      {"redis:/:S3CRETzz@127.0.0.1:6379", "127.0.0.1:6379"},
      {"redis:S3CRETzz@127.0.0.1:6379", "127.0.0.1:6379"},
      {"redis:://:S3CRETzz@127.0.0.1:6379", "127.0.0.1:6379"},
      {"://:S3CRETzz@127.0.0.1:6379", "127.0.0.1:6379"},
      {"re dis://:S3CRETzz@127.0.0.1:6379?db=1", "127.0.0.1:6379"},
      {"redis:///:S3CRETzz@127.0.0.1:6379", "redis://127.0.0.1:6379"},
      {"redis://:a://S3CRETzz@127.0.0.1:6379", "redis://127.0.0.1:6379"},
      {"redis://:S3CRETzz@", "redis://"},
      {"redis//127.0.0.1:6379?password=S3CRETzz", "redis//127.0.0.1:6379"},
      {"redis://host:6379:S3CRETzz@", "redis://"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zorv::util
