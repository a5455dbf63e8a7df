// The full corpus is checked against Node's URL in the Python tests; these
// rows pin the decisions each failure path of the parser makes.
#include "zorv/validation/impl/whatwg_url.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorv::validation {
namespace {

struct Row {
  std::string input;
  bool valid;
};

TEST(WhatwgUrl, Decisions) {
  const Row rows[] = {
      // scheme
      {"https://example.com/a?b#c", true}, {"HTTP://EXAMPLE.COM", true}, {"a+b-c.d:x", true},
      {"mailto:x@y", true}, {"localhost:8080", true}, {"example.com", false}, {"/path", false},
      {"127.0.0.1:80", false}, {"1a:b", false}, {"", false}, {"http", false},
      // preprocessing
      {"  http://example.com \x01", true}, {"ht\ttp://exa\nmple.com", true}, {"http://ex ample.com", false},
      {"https://example.org/long/path\r", true}, {"https://exa mple.org/long/path\t/x", false},
      {"https://example.org/long/pa\rth", true}, {"https://example.org:8\t0/path/more", true},
      {"https://example.org:8\n/path", true}, {"https://example.org:\t8/path", true},
      // special schemes take any run of slashes
      {"http:example.com", true}, {"http:\\\\example.com", true}, {"http://", false}, {"http:///", false},
      // credentials and ports
      {"http://u:p@h:8080/", true}, {"http://@h", true}, {"http://u@", false}, {"http://:80", false},
      {"http://h:", true}, {"http://h:65535", true}, {"http://h:65536", false}, {"http://h:8o", false},
      {"http://h:99999999999999999999999", false}, {"foo://:80", false}, {"foo://", true},
      // IPv6
      {"http://[::1]:80", true}, {"http://[::1", false}, {"http://[::1]x", false}, {"http://[1::2::3]", false},
      {"http://[::ffff:1.2.3.4]", true}, {"http://[::1.2.3.256]", false}, {"http://[::01.2.3.4]", false},
      {"http://[1:2:3:4:5:6:7:8]", true}, {"http://[1:2:3:4:5:6:7:8:9]", false}, {"http://[1:2:3:4:5:6:7]", false},
      // IPv4 and hosts that end in a number
      {"http://1.2.3.4", true}, {"http://0x7f.1", true}, {"http://4294967295", true}, {"http://4294967296", false},
      {"http://1.2.3.256", false}, {"http://1.2.65535", true}, {"http://09", false}, {"http://foo.1", false},
      {"http://1.foo", true}, {"http://1.2.3.4.5", false}, {"http://0x", true},
      // domains
      {"http://%41.com", true}, {"http://%zz.com", false}, {"http://a_b.com", true}, {"http://a<b", false},
      {"http://b\xc3\xbc" "cher.de", true}, {"http://xn--", false}, {"http://xn--zca.com", true},
      {"http://\xc2\xad", false}, {"http://%ff.com", false}, {"http://a..b", true},
      {"http://XN--zca.com", true}, {"http://a-b.xn--", false}, {"http://a-b.XN--zca", true}, {"http://a-.b-", true},
      {"http://\xd7\x90" "a.com", false}, {"http://a\xd7\x90.com", true},  // bidirectional rule
      // opaque hosts of other schemes
      {"foo://ho%20st", true}, {"foo://ho st", false}, {"foo://ho^st", false}, {"foo://[::1]", true},
      // file
      {"file:///etc/passwd", true}, {"file://C|/x", true}, {"file://host:80/", false}, {"file://u@h/", false},
      {"file:foo", true}, {"file://%zz/", false},
      // one pass over the authority: the last '@' starts the host, digits after a colon may be a password
      {"http://u:99999@h", true}, {"http://u:p@h:8o", false}, {"http://u:p@q@h:1", true}, {"http://a<b@c", true},
      {"http://c@a<b", false}, {"http://u:p@", false}, {"http://u:p@:80", false}, {"http://[x]@h", true},
      // controls and spaces that preprocessing removes or trims, before the authority ends
      {"http://h:80 ", true}, {"http://h:8 0", false}, {"http://u\t:p@h", true}, {"http://u:8\t@h", true},
      {"h\tttp://a", true}, {"http:/\t/a", true}, {"foo:/\t/a b", false}, {"foo:\t//a b", false}, {"foo:/\\a b", true},
      // dotted decimal and the hosts that only look like numbers at the end
      {"http://255.255.255.255", true}, {"http://9999999999", false}, {"http://00.1", true}, {"http://1.2.3.04", true},
      {"http://a.0x", false}, {"http://a.0X", false}, {"http://a.be", true}, {"http://a.1.", false},
      {"http://1.2.3.4.", true}, {"http://0x100000000", false}, {"http://1.2.3.4:65536/", false},
      // scheme letters in any case; near-misses of special schemes are opaque
      {"HtTpS://x", true}, {"wS://x", true}, {"ws:x", true}, {"htt://a b", false}, {"httpss://a b", false},
  };
  for (const auto& r : rows) EXPECT_EQ(is_valid_whatwg_url(r.input), r.valid) << r.input;
}

// The host is read in blocks of 16 bytes, the last one ending where the input
// ends: the byte that decides must count wherever it falls.
TEST(WhatwgUrl, DecidingByteAtEveryOffset) {
  const Row tails[] = {
      {"<b.com", false}, {".com:65536", false}, {":65535/", true}, {"\t.com", true}, {" x", false},
      {"@h:1", true}, {"-b.xn--", false}, {".1", false}, {"", true}, {"/<", true},
  };
  for (std::size_t k = 1; k <= 40; ++k)
    for (const auto& t : tails) {
      const std::string input = "http://" + std::string(k, 'a') + t.input;
      EXPECT_EQ(is_valid_whatwg_url(input), t.valid) << input;
    }
}

// The one-pass shortcut decides most URLs alone; wherever it decides, the
// full parse must give the same answer. URLs are put together from parts
// chosen for the shortcut's edges (credentials, ports, numbers, removable
// bytes), with a fixed seed so a failure repeats.
TEST(WhatwgUrl, ShortcutAgreesWithFullParse) {
  const std::vector<std::string> schemes = {"http:", "HTTPS:", "ws:", "wss:", "ftp:", "file:", "foo:", "mailto:",
                                            "htt:", "h\ttp:", " http:", "\x01ws:"};
  const std::vector<std::string> slashes = {"", "/", "//", "///", "\\\\", "/\\", "/\t/", " //"};
  const std::vector<std::string> users = {"", "u@", "u:p@", ":@", "@", "a b@", "u:p@q@", "\t@", "u:99999@", "[x]@",
                                          "%zz@", "\xc3\xa9@", "a/b@"};
  const std::vector<std::string> hosts = {
      "", "a", "example.com", "EXAMPLE.COM", "127.0.0.1", "255.255.255.255", "256.0.0.1", "1.2.3", "4294967295",
      "4294967296", "99999999999", "01.2.3.4", "08.0.0.1", "1.2.3.0300", "0x7f.0.0.1", "1..2.3", "1.2.3.4.", "1.2.3.4.5", "a.1", "1.a",
      "a.0x", "a.09", "a.de", "a-b.com", "xn--zca.com", "a.xn--", "a<b", "a^b", "a_b", "a b", "a%41", "[::1]",
      "[::1", ".", "..", "0x", "00", "a\tb", "\xc3\xa9.com", "a\x7f", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com"};
  const std::vector<std::string> ports = {"", ":", ":0", ":80", ":65535", ":65536", ":99999", ":8o", ": 80", ":8\t0",
                                          "::80"};
  const std::vector<std::string> tails = {"", "/", "/a?b#c", "?q", "#f", "\\p", " ", "\t", "\x01", "@x", ":9"};
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto pick = [&state](const std::vector<std::string>& from) -> const std::string& {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return from[state % from.size()];
  };
  for (int i = 0; i < 200000; ++i) {
    const std::string input = pick(schemes) + pick(slashes) + pick(users) + pick(hosts) + pick(ports) + pick(tails);
    ASSERT_EQ(is_valid_whatwg_url(input), is_valid_whatwg_url_full(input)) << input;
  }
}

}  // namespace
}  // namespace zorv::validation
