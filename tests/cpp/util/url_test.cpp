#include "zorv/util/url.h"

#include <gtest/gtest.h>

namespace zorv::util {
namespace {

TEST(RedactUrl, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      // A URL that parses: scheme, host and port only; a host name only once it resolved.
      {"redis://:pw@10.0.0.5:6379/0", "redis://10.0.0.5:6379"},
      {"amqp://guest:guest@10.0.0.5:5672/%2f?heartbeat=10", "amqp://10.0.0.5:5672"},
      {"postgres://u:p%40ss@db/app?sslmode=require&password=x", "postgres://<host name>"},
      {"https://api.example/cb?code=abc#t=1", "https://<host name>"},
      {"redis://S3CRETzz", "redis://<host name>"},
      {"http://127.0.0.1/a@b", "http://127.0.0.1"},
      {"http://127.0.0.1/cb?email=a@b", "http://127.0.0.1"},
      {"redis://127.0.0.1:6379", "redis://127.0.0.1:6379"},
      {"REDIS://127.0.0.1:6379", "REDIS://127.0.0.1:6379"},
      {"redis://[::1]:6379/2?password=x", "redis://[::1]:6379"},
      {"redis://127.0.0.1:6379/S3CRETzz", "redis://127.0.0.1:6379"},
      {"redis://u:p@127.0.0.1:1/S3CRETzz", "redis://127.0.0.1:1"},
      // The authority ends at the first '/', '?' or '#': an '@' after it is
      // no user information.
      {"http://127.0.0.1:50051/x@y", "http://127.0.0.1:50051"},
      {"redis://127.0.0.1:6379/0?x=a@b", "redis://127.0.0.1:6379"},
      {"redis://u:p@127.0.0.1:6379/0#a@b", "redis://127.0.0.1:6379"},
      {"http://host:8080/a@b?k=v", "http://<host name>:8080"},
      {"redis://u:p@host:1/S3CRETzz@127.0.0.1:1", "redis://<host name>:1"},
      // An empty AMQP host is the broker on localhost.
      {"amqp://", "amqp://"},
      {"amqp:///", "amqp://"},
      {"amqp://u:S3CRETzz@/vh", "amqp://"},
      {"AMQPS://u:S3CRETzz@:5671/%2f", "AMQPS://:5671"},
      // An IPv6 zone is a name never looked up: it never shows.
      {"ws://[fe80::1%25eth0]:80/feed", "ws://[fe80::1%25<zone>]:80"},
      {"redis://[fe80::1%25S3CRETzz]:1/0", "redis://[fe80::1%25<zone>]:1"},
      {"redis://[fe80::1%S3CRETzz]:1/0", "redis://<malformed host>"},
      {"redis://[fe80::1%25S3CRET!zz]:1/0", "redis://<malformed host>"},
      // Passwords holding the characters that end an authority: what comes
      // before the character reads as host and port, the secret after it as
      // path, query or fragment, which never show.
      {"redis://:ab/S3CRET@127.0.0.1:1", "redis://<no host>"},
      {"redis://:ab?S3CRET@127.0.0.1:1/0", "redis://<no host>"},
      {"redis://:a://S3CRETzz@127.0.0.1:6379", "redis://<no host>"},
      {"amqp://u:ab#S3CRET@mq:5672/%2f", "amqp://<malformed port>"},
      {"redis://u:a/b?c#d@e@host:1/2?x=1", "redis://<malformed port>"},
      {"redis://u:1/S3CRETzz@127.0.0.1:1", "redis://<host name>:1"},
      {"redis://u:12?S3CRETzz@127.0.0.1:1/0", "redis://<host name>:12"},
      {"redis://u:12#S3CRETzz@127.0.0.1:1/0", "redis://<host name>:12"},
      // Passwords holding an '@' or a space.
      {"wss://user:a@b@ws.example:443/chat", "wss://<malformed user information>"},
      {"redis://S3CRET zz@127.0.0.1:6379", "redis://<malformed user information>"},
      // The "@host" forgotten, or the password where the host goes.
      {"redis://:S3CRETzz", "redis://<no host>"},
      {"redis://default:S3CRETzz", "redis://<malformed port>"},
      {"redis://S3CRETzz!x", "redis://<malformed host>"},
      {"redis://S3CRET zz", "redis://<malformed host>"},
      {"redis://:S3CRETzz@", "redis://<no host>"},
      {"redis://host:6379:S3CRETzz@", "redis://<no host>"},
      {"amqp://host:5672:S3CRETzz@", "amqp://"},
      {"amqp://:S3CRETzz@", "amqp://"},
      {"amqp://:S3CRETzz", "amqp://<malformed port>"},
      {"redis://[S3CRETzz]:1", "redis://<malformed host>"},
      {"redis://[::1]S3CRETzz", "redis://<malformed host>"},
      {"redis://host:99999", "redis://<malformed port>"},
      {"redis://host:", "redis://<malformed port>"},
      {"redis:///:S3CRETzz@127.0.0.1:6379", "redis://<no host>"},
      // Malformed or unknown scheme parts, bare passwords: nothing shows.
      {"redis//:S3CRETzz@127.0.0.1:6379", "<malformed scheme>"},
      {"re dis://:S3CRETzz@127.0.0.1:6379?db=1", "<malformed scheme>"},
      {"redis:/:S3CRETzz@127.0.0.1:6379", "redis:<no '//' after the scheme>"},
      {"redis:S3CRETzz@127.0.0.1:6379", "redis:<no '//' after the scheme>"},
      {"redis:://:S3CRETzz@127.0.0.1:6379", "redis:<no '//' after the scheme>"},
      {"://:S3CRETzz@127.0.0.1:6379", "<no scheme>"},
      {"redis//127.0.0.1:6379?password=S3CRETzz", "<malformed scheme>"},
      {"u:p/w@host:1", "<unknown scheme>"},
      {"S3CRETzz:x", "<unknown scheme>"},
      {"S3CRETzz", "<no scheme>"},
      {"S3CRETzz x", "<no scheme>"},
      {"127.0.0.1:6379", "<no scheme>"},
      {"", "<no scheme>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.in), c.out) << c.in;
}

TEST(RedactUrl, AHostNameThatResolvedShows) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://u:pw@api.example:8443/token?code=abc#t=1", "https://api.example:8443"},
      {"REDIS://Cache_1.internal:6379/0", "REDIS://Cache_1.internal:6379"},
      {"http://host/a@b", "http://host"},
      {"http://host:8080/a@b?k=v", "http://host:8080"},
      {"redis://[fe80::1%25S3CRETzz]:1/0", "redis://[fe80::1%25<zone>]:1"},
      {"amqp://u:p@/vh", "amqp://"},
      {"redis://:S3CRETzz", "redis://<no host>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.in, true), c.out) << c.in;

  EXPECT_EQ(shown_endpoint("S3CRETzz", 6379, false), "<host name>:6379");
  EXPECT_EQ(shown_endpoint("cache.internal", 6379, true), "cache.internal:6379");
  EXPECT_EQ(shown_endpoint("::1", 6379, false), "[::1]:6379");
  EXPECT_EQ(shown_endpoint("127.0.0.1", 1, false), "127.0.0.1:1");
  // A zone never shows, resolved or not.
  EXPECT_EQ(shown_endpoint("fe80::1%S3CRETzz", 5432, false), "[fe80::1%<zone>]:5432");
  EXPECT_EQ(shown_endpoint("fe80::1%S3CRETzz", 5432, true), "[fe80::1%<zone>]:5432");
  EXPECT_EQ(shown_endpoint("[fe80::1%25S3CRETzz]", 1, true), "[fe80::1%<zone>]:1");
  EXPECT_EQ(hide_unresolved_host("could not translate host name \"S3CRETzz\" to address; 'S3CRETzz'", "S3CRETzz"),
            "could not translate host name \"<host name>\" to address; '<host name>'");
}

TEST(InspectUrl, PartsOfAUrlThatParses) {
  const struct {
    const char* in;
    const char* wrong;
    const char* scheme;
    const char* host;
    const char* port;
  } cases[] = {
      {"amqps://u:p@[::1]:5671/%2f?x=1", "", "amqps", "[::1]", "5671"},
      {"amqp://u:p@:5672/vh", "", "amqp", "", "5672"},
      {"redis://[fe80::1%25eth0]:6379/0?x=a@b", "", "redis", "[fe80::1%25eth0]", "6379"},
      {"redis://cache", "", "redis", "cache", ""},
      {"redis://default:S3CRETzz", "malformed port", "redis", "", ""},
  };
  for (const auto& c : cases) {
    const ShownUrl u = inspect_url(c.in);
    EXPECT_EQ(u.parsed(), std::string_view(c.wrong).empty()) << c.in;
    EXPECT_EQ(u.wrong, c.wrong) << c.in;
    EXPECT_EQ(u.scheme, c.scheme) << c.in;
    EXPECT_EQ(u.host, c.host) << c.in;
    EXPECT_EQ(u.port, c.port) << c.in;
  }
}

TEST(HostText, NamesAndAddresses) {
  for (const char* host : {"localhost", "db-1.internal", "cache_1", "10.0.0.1", "::1", "[::1]", "fe80::1%25eth0",
                           "fe80::1%lo", "fe80::1%eth0.5", "[fe80::1%25eth0]"})
    EXPECT_TRUE(is_host(host)) << host;
  for (const char* host : {"", "u:S3CRETzz@127.0.0.1", "postgres://h", "S3CRET!x", "S3CRET zz", "[h]", "a/b",
                           "fe80::1%", "fe80::1%S3CRET!x", "fe80::1%S3CRET zz", "[fe80::1%eth0]", "h%eth0"})
    EXPECT_FALSE(is_host(host)) << host;
  for (const char* host : {"127.0.0.1", "::1", "[::1]", "fe80::1%25eth0", "fe80::1%lo"})
    EXPECT_TRUE(is_ip_literal(host)) << host;
  for (const char* host : {"localhost", "1.2.3", "S3CRETzz", ""}) EXPECT_FALSE(is_ip_literal(host)) << host;
}

TEST(HideZones, DriverTexts) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"connection to server at \"fe80::1%S3CRETzz\", port 1 failed: Invalid argument",
       "connection to server at \"fe80::1%<zone>\", port 1 failed: Invalid argument"},
      {"Can't connect to server on 'fe80::1%lo' (22)", "Can't connect to server on 'fe80::1%<zone>' (22)"},
      {"at [fe80::1%25eth0]:1 and fe80::2%eth1", "at [fe80::1%<zone>]:1 and fe80::2%<zone>"},
      {"host:fe80::1%lo", "host:fe80::1%<zone>"},
      {"::ffff:127.0.0.1%lo", "::ffff:127.0.0.1%<zone>"},
      // No address before the '%', or no zone after it: left as it is.
      {"100% done, 5%lo, cafe%lo", "100% done, 5%lo, cafe%lo"},
      {"fe80::1% done", "fe80::1% done"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_zones(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zorv::util
