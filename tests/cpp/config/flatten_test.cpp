#include "zorv/config/flatten.h"

#include <gtest/gtest.h>

#include <map>

namespace zorv {
namespace {

using Entries = std::map<std::string, std::string>;

Entries flat(ConfigFormat format, std::string_view content, bool* accepted = nullptr) {
  Config c;
  const bool ok = parse_and_flatten(format, content, c);
  if (accepted) *accepted = ok;
  return Entries(c.entries().begin(), c.entries().end());
}

TEST(FlattenJson, NestedDocument) {
  EXPECT_EQ(flat(ConfigFormat::Json,
                 R"({"server": {"port": 8080, "tls": false, "hosts": ["a", "b"], "ratio": 0.5, "note": null}})"),
            (Entries{{"server.port", "8080"},
                     {"server.tls", "false"},
                     {"server.hosts.0", "a"},
                     {"server.hosts.1", "b"},
                     {"server.ratio", "0.5"},
                     {"server.note", ""}}));
}

TEST(FlattenJson, TopLevelShapes) {
  EXPECT_EQ(flat(ConfigFormat::Json, "[1, 2]"), (Entries{{".0", "1"}, {".1", "2"}}));
  EXPECT_EQ(flat(ConfigFormat::Json, "5"), (Entries{{"", "5"}}));
  EXPECT_EQ(flat(ConfigFormat::Json, "{}"), Entries{});
  EXPECT_EQ(flat(ConfigFormat::Json, "[]"), Entries{});
  EXPECT_EQ(flat(ConfigFormat::Json, R"({"a": {}, "b": [[], {"c": [true]}]})"), (Entries{{"b.1.c.0", "true"}}));
}

TEST(FlattenJson, LaterSortedPathWins) {
  // "a.b" sorts after "a", so the literal dotted key wins over the nested one.
  EXPECT_EQ(flat(ConfigFormat::Json, R"({"a.b": 2, "a": {"b": 1}})"), (Entries{{"a.b", "2"}}));
}

TEST(FlattenJson, NumberTexts) {
  const struct {
    const char* number;
    const char* text;
  } cases[] = {
      {"0", "0"},
      {"-0", "-0.0"},
      {"-12", "-12"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"20000000000000000000", "2e+19"},
      {"1e2", "100.0"},
      {"2.50", "2.5"},
      {"10.0", "10.0"},
      {"1e16", "1e+16"},
      {"0.000001", "1e-6"},
  };
  for (const auto& c : cases) {
    const auto e = flat(ConfigFormat::Json, std::string("{\"n\": ") + c.number + "}");
    ASSERT_EQ(e.count("n"), 1u) << c.number;
    EXPECT_EQ(e.at("n"), c.text) << c.number;
  }
}

TEST(FlattenJson, RejectedDocumentsAddNothing) {
  Config c;
  c.set("keep", "1");
  for (const char* bad : {R"({"a": 1, "b": })", "[1] x", "{\"a\":1}{"}) {
    EXPECT_FALSE(parse_and_flatten(ConfigFormat::Json, bad, c)) << bad;
  }
  EXPECT_FALSE(parse_and_flatten(ConfigFormat::Json, std::string(128, '[') + std::string(128, ']'), c));
  EXPECT_EQ(c.len(), 1u);
  EXPECT_TRUE(parse_and_flatten(ConfigFormat::Json, std::string(127, '[') + "1" + std::string(127, ']'), c));
}

TEST(FlattenToml, ScalarsTablesAndArrays) {
  const char* doc = R"(
title = "demo"
enabled = true
hex = 0xFF
big = 1_000_000
oct = 0o17
ten = 10.0
half = 0.5
huge = 1e20
negzero = -0.0
nan = nan
inf = inf
ninf = -inf
list = [1, "two"]

[[servers]]
name = "alpha"

[[servers]]
name = "beta"

[db.pool]
size = 4
)";
  EXPECT_EQ(flat(ConfigFormat::Toml, doc), (Entries{{"title", "demo"},
                                                     {"enabled", "true"},
                                                     {"hex", "255"},
                                                     {"big", "1000000"},
                                                     {"oct", "15"},
                                                     {"ten", "10"},
                                                     {"half", "0.5"},
                                                     {"huge", "100000000000000000000"},
                                                     {"negzero", "-0"},
                                                     {"nan", "NaN"},
                                                     {"inf", "inf"},
                                                     {"ninf", "-inf"},
                                                     {"list.0", "1"},
                                                     {"list.1", "two"},
                                                     {"servers.0.name", "alpha"},
                                                     {"servers.1.name", "beta"},
                                                     {"db.pool.size", "4"}}));
}

TEST(FlattenToml, DateTimes) {
  const char* doc = R"(
a = 1979-05-27T07:32:00Z
b = 1979-05-27T07:32:00.500+05:30
c = 1979-05-27
d = 07:32:00
e = 1979-05-27T00:32:00.999999
f = 1979-05-27T07:32:00-08:00
g = 00:00:00.000000001
)";
  EXPECT_EQ(flat(ConfigFormat::Toml, doc), (Entries{{"a", "1979-05-27T07:32:00Z"},
                                                     {"b", "1979-05-27T07:32:00.5+05:30"},
                                                     {"c", "1979-05-27"},
                                                     {"d", "07:32:00"},
                                                     {"e", "1979-05-27T00:32:00.999999"},
                                                     {"f", "1979-05-27T07:32:00-08:00"},
                                                     {"g", "00:00:00.000000001"}}));
}

TEST(FlattenToml, SyntaxErrorAddsNothing) {
  bool ok = true;
  EXPECT_EQ(flat(ConfigFormat::Toml, "a = 1\nb = = 2\n", &ok), Entries{});
  EXPECT_FALSE(ok);
}

TEST(FlattenToml, NonAsciiWhereWhitespaceMayStand) {
  // Code points the parser asks "is this whitespace?" about, from each of the
  // ranges that toml++ 3.3 answered with undefined behaviour.
  for (const std::string cp : {"\u00E9", "\u0499", "\u2D6F", "\u3001", "\uFBD3", "\uFEFC"}) {
    SCOPED_TRACE(cp);
    // Valid: after a line-ending backslash, the text goes on at the first
    // character that is not whitespace.
    EXPECT_EQ(flat(ConfigFormat::Toml, "s = \"\"\"a \\\n  " + cp + "\"\"\"\n"), (Entries{{"s", "a " + cp}}));
    // Malformed: outside strings and comments TOML has no such characters.
    for (const std::string& doc : {"a = 1" + cp + "\n", "a = 1 " + cp + "\n", cp + " = 1\n", "a" + cp + " = 1\n",
                                   "a = [1, " + cp + "]\n", "a = 07:32" + cp + "0.5\n"}) {
      bool ok = true;
      EXPECT_EQ(flat(ConfigFormat::Toml, doc, &ok), Entries{}) << doc;
      EXPECT_FALSE(ok) << doc;
    }
  }
}

TEST(FlattenYaml, ScalarKinds) {
  const char* doc = R"(
s: hello
q: "123"
f1: 1.50
f2: 1e3
f3: .inf
i1: 42
i2: 0x1F
i3: 0o17
i4: -7
i5: +5
b1: true
b2: False
n1: null
n2: ~
n3:
ten: 10.0
)";
  EXPECT_EQ(flat(ConfigFormat::Yaml, doc), (Entries{{"s", "hello"},
                                                     {"q", "123"},
                                                     {"f1", "1.50"},
                                                     {"f2", "1e3"},
                                                     {"f3", ".inf"},
                                                     {"i1", "42"},
                                                     {"i2", "31"},
                                                     {"i3", "15"},
                                                     {"i4", "-7"},
                                                     {"i5", "5"},
                                                     {"b1", "true"},
                                                     {"b2", "false"},
                                                     {"n1", ""},
                                                     {"n2", ""},
                                                     {"n3", ""},
                                                     {"ten", "10.0"}}));
}

TEST(FlattenYaml, NonStringKeysAreSkipped) {
  EXPECT_EQ(flat(ConfigFormat::Yaml, "ports:\n  8080: web\n  \"admin\": 9090\n  true: x\n  ~: y\n  [1]: z\n"),
            (Entries{{"ports.admin", "9090"}}));
}

TEST(FlattenYaml, DocumentOrderAndStreams) {
  EXPECT_EQ(flat(ConfigFormat::Yaml, "a.b: 2\na:\n  b: 1\n"), (Entries{{"a.b", "1"}}));
  EXPECT_EQ(flat(ConfigFormat::Yaml, "a:\n  b: 1\na.b: 2\n"), (Entries{{"a.b", "2"}}));
  EXPECT_EQ(flat(ConfigFormat::Yaml, "x: 1\n---\nx: 2\n"), (Entries{{"x", "2"}}));
  EXPECT_EQ(flat(ConfigFormat::Yaml, ""), Entries{});
  EXPECT_EQ(flat(ConfigFormat::Yaml, "- a\n- [b, c]\n"), (Entries{{".0", "a"}, {".1.0", "b"}, {".1.1", "c"}}));
  EXPECT_EQ(flat(ConfigFormat::Yaml, "base: &b\n  k: v\nother: *b\n"), (Entries{{"base.k", "v"}, {"other.k", "v"}}));
}

TEST(FlattenYaml, RejectedStreamAddsNothing) {
  bool ok = true;
  EXPECT_EQ(flat(ConfigFormat::Yaml, "x: 1\n---\ny: [unclosed\n", &ok), Entries{});
  EXPECT_FALSE(ok);
  EXPECT_EQ(flat(ConfigFormat::Yaml, "x: *missing\n", &ok), Entries{});
  EXPECT_FALSE(ok);
}

// Inputs that once hung the reader, looped on an alias or grew without
// bound: each is refused as malformed, quickly.
TEST(FlattenYaml, HostileStreamsAreMalformed) {
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    laughs += "]\n";
  }
  for (const char* doc : {",", ",\n", "\"\"z\n?\n", "a: &x [*x]\n", "a: &x {k: *x}\n", "- &x [a, [*x]]\n"}) {
    bool ok = true;
    EXPECT_EQ(flat(ConfigFormat::Yaml, doc, &ok), Entries{}) << doc;
    EXPECT_FALSE(ok) << doc;
  }
  bool ok = true;
  EXPECT_EQ(flat(ConfigFormat::Yaml, laughs, &ok), Entries{});
  EXPECT_FALSE(ok);
}

TEST(FlattenYaml, AliasesWithinTheCapExpand) {
  // An anchor may be reused often; only runaway expansion is refused.
  std::string doc = "base: &b {k: v}\nall:\n";
  for (int i = 0; i < 1000; ++i) doc += "  - *b\n";
  Config c;
  ASSERT_TRUE(parse_and_flatten(ConfigFormat::Yaml, doc, c));
  EXPECT_EQ(c.get("all.999.k"), "v");
  EXPECT_EQ(flat(ConfigFormat::Yaml, "a: &x 1\nb: *x\n"), (Entries{{"a", "1"}, {"b", "1"}}));
}

TEST(FlattenToml, VeryLongDottedKeysAreMalformed) {
  std::string dotted = "k";
  for (int i = 0; i < 40000; ++i) dotted += ".k";
  for (const std::string& doc : {dotted + " = 1\n", "[" + dotted + "]\n", "[[" + dotted + "]]\n",
                                 "x = { " + dotted + " = 1 }\n", "\"q\"." + dotted + " = 1\n"}) {
    bool ok = true;
    EXPECT_EQ(flat(ConfigFormat::Toml, doc, &ok), Entries{}) << doc.substr(0, 20);
    EXPECT_FALSE(ok);
  }
  // Dots inside strings and comments are not key components.
  const std::string dots(100000, '.');
  EXPECT_EQ(flat(ConfigFormat::Toml, "s = \"" + dots + "\" # " + dots + "\nm = '''\n" + dots + "\n'''\n"),
            (Entries{{"m", dots + "\n"}, {"s", dots}}));
  std::string at_limit = "k";
  for (int i = 1; i < 256; ++i) at_limit += ".k";
  Config c;
  EXPECT_TRUE(parse_and_flatten(ConfigFormat::Toml, at_limit + " = 1\n", c));
}

TEST(FlattenDeepNesting, DoesNotExhaustTheStack) {
  Config c;
  // Refused or accepted, but never a crash.
  (void)parse_and_flatten(ConfigFormat::Yaml, std::string(100000, '['), c);
  (void)parse_and_flatten(ConfigFormat::Toml, "a = " + std::string(100000, '['), c);
  std::string deep_yaml;
  for (int i = 0; i < 1000; ++i) deep_yaml += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  (void)parse_and_flatten(ConfigFormat::Yaml, deep_yaml, c);
  SUCCEED();
}

TEST(TenWrittenAsFloat, OnlyTomlReadsAsUsize) {
  Config json, yaml, toml;
  parse_and_flatten(ConfigFormat::Json, R"({"v": 10.0})", json);
  parse_and_flatten(ConfigFormat::Yaml, "v: 10.0", yaml);
  parse_and_flatten(ConfigFormat::Toml, "v = 10.0", toml);
  EXPECT_FALSE(json.get_usize("v"));
  EXPECT_FALSE(yaml.get_usize("v"));
  EXPECT_EQ(toml.get_usize("v"), 10u);
}

TEST(ConfigFileExtension, Table) {
  const struct {
    const char* path;
    const char* ext;
  } cases[] = {
      {"conf/app.JSON", "json"}, {"zor.yml", "yml"}, {"a/b.c/zor.Toml", "toml"}, {"x", ""},
      {".json", ""},             {"..", ""},        {"dir/.json", ""},          {"a.tar.gz", "gz"},
      {"x.yaml/", "yaml"},       {"name.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(config_file_extension(c.path), c.ext) << c.path;
  EXPECT_EQ(config_format_for_extension("yml"), ConfigFormat::Yaml);
  EXPECT_FALSE(config_format_for_extension("ini"));
}

}  // namespace
}  // namespace zorv
