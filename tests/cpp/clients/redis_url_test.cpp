// The parts parse_redis_url takes out of a URL that RFC 3986 reads: an IPv6
// zone comes back in the form the system takes, an '@' after the authority
// is no user information.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "zorv/clients/redis_connection.h"

namespace zorv::clients {
namespace {

TEST(RedisUrl, ZonesAndTheEndOfTheAuthority) {
  const struct {
    const char* url;
    const char* host;
    unsigned port;
    const char* username;
    const char* password;
    std::int64_t db;
    const char* endpoint;
  } rows[] = {
      {"redis://[fe80::1%25eth0]:6390/3", "fe80::1%eth0", 6390, "", "", 3, "[fe80::1%<zone>]:6390"},
      {"redis://u:p%40ss@[fe80::1%25lo]/0?x=a@b", "fe80::1%lo", 6379, "u", "p@ss", 0, "[fe80::1%<zone>]:6379"},
      {"redis://[fe80::a:b%25e.1_-x]", "fe80::a:b%e.1_-x", 6379, "", "", 0, "[fe80::a:b%<zone>]:6379"},
      {"redis://:pw@127.0.0.1:6379/2?x=a@b", "127.0.0.1", 6379, "", "pw", 2, "127.0.0.1:6379"},
      {"redis://:pw@127.0.0.1:6379/2#a@b", "127.0.0.1", 6379, "", "pw", 2, "127.0.0.1:6379"},
      {"redis://cache:1/?a@b#c@d", "cache", 1, "", "", 0, "cache:1"},
  };
  for (const auto& row : rows) {
    auto u = parse_redis_url(row.url);
    ASSERT_TRUE(u) << row.url << ": " << u.error().message();
    EXPECT_EQ(u->host, row.host) << row.url;
    EXPECT_EQ(u->port, row.port) << row.url;
    EXPECT_EQ(u->username, row.username) << row.url;
    EXPECT_EQ(u->password, row.password) << row.url;
    EXPECT_EQ(u->db, row.db) << row.url;
    EXPECT_EQ(u->endpoint(), row.endpoint) << row.url;
  }
}

TEST(RedisUrl, AZoneNeverShowsInARefusal) {
  const struct {
    const char* url;
    const char* message;
  } rows[] = {
      {"redis://[fe80::1%25S3CRETzz]:1/S3CRET",
       "Redis error: Redis URL did not parse: invalid database number in the URL path (redis://[fe80::1%25<zone>]:1)"},
      {"redis://[fe80::1%25S3CRETzz]:1/0?a=%zz",
       "Redis error: Redis URL did not parse: malformed path or query (redis://[fe80::1%25<zone>]:1)"},
      {"rediss://[fe80::1%25S3CRETzz]:1",
       "Redis error: TLS connections (rediss://) are not supported by this build's Redis client "
       "(rediss://[fe80::1%25<zone>]:1)"},
      {"redis://[fe80::1%S3CRETzz]:1", "Redis error: Redis URL did not parse: malformed host"},
      {"redis://[fe80::1%25]:1", "Redis error: Redis URL did not parse: malformed host"},
  };
  for (const auto& row : rows) {
    auto u = parse_redis_url(row.url);
    ASSERT_FALSE(u) << row.url;
    EXPECT_EQ(u.error().message(), row.message) << row.url;
  }
}

}  // namespace
}  // namespace zorv::clients
