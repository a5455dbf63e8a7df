#include "zorv/config/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorv {
namespace {

Config with(std::string_view value) {
  Config c;
  c.set("k", value);
  return c;
}

TEST(ConfigStore, GetContainsAndEmptyValues) {
  Config c;
  EXPECT_FALSE(c.get("absent"));
  c.set("empty", "");
  ASSERT_TRUE(c.get("empty"));
  EXPECT_EQ(*c.get("empty"), "");
  EXPECT_TRUE(c.contains("empty"));
  c.set("", "root");
  EXPECT_EQ(*c.get(""), "root");
  c.set("Log.Level", "x");
  EXPECT_FALSE(c.contains("log.level"));
}

TEST(ConfigStore, GetIsUntrimmedTypedReadsTrim) {
  const Config c = with("  8080 ");
  EXPECT_EQ(*c.get("k"), "  8080 ");
  EXPECT_EQ(c.get_usize("k"), 8080u);
}

TEST(ConfigStore, GetBool) {
  for (const char* t : {" YES ", "True", "ON", "1", "\xE3\x80\x80on\t"}) EXPECT_EQ(with(t).get_bool("k"), true) << t;
  for (const char* t : {"Off", "0", "no", "FALSE"}) EXPECT_EQ(with(t).get_bool("k"), false) << t;
  for (const char* t : {"", "   ", "2", "y", "enabled", "t rue"}) EXPECT_FALSE(with(t).get_bool("k")) << t;
  EXPECT_FALSE(Config().get_bool("k"));
}

TEST(ConfigStore, GetF64) {
  const struct {
    const char* text;
    double value;
  } ok[] = {{" 1.5 ", 1.5}, {"1e3", 1000}, {".5", 0.5}, {"1.", 1}, {"1e400", INFINITY}, {"-inf", -INFINITY}};
  for (const auto& c : ok) EXPECT_EQ(with(c.text).get_f64("k"), c.value) << c.text;
  EXPECT_TRUE(std::isnan(*with("NaN").get_f64("k")));
  for (const char* t : {"1,5", "0x10", "1e", ".", "1.5 m", ""}) EXPECT_FALSE(with(t).get_f64("k")) << t;
}

TEST(ConfigStore, GetUsize) {
  EXPECT_EQ(with("+7").get_usize("k"), 7u);
  EXPECT_EQ(with("042").get_usize("k"), 42u);
  EXPECT_EQ(with("18446744073709551615").get_usize("k"), std::numeric_limits<std::uint64_t>::max());
  for (const char* t : {"-0", "1.0", "4_2", "+", "-", "", "18446744073709551616"})
    EXPECT_FALSE(with(t).get_usize("k")) << t;
}

TEST(ConfigStore, SetReplacesOrAdds) {
  Config c;
  c.set("a", "1");
  EXPECT_EQ(c.len(), 1u);
  c.set("a", "2");
  EXPECT_EQ(c.len(), 1u);
  EXPECT_EQ(*c.get("a"), "2");
  c.set("b", "3");
  EXPECT_EQ(c.len(), 2u);
}

TEST(ConfigStore, KeysAndValuesBelongTogether) {
  Config c;
  EXPECT_TRUE(c.keys().empty());
  EXPECT_TRUE(c.values().empty());
  for (int i = 0; i < 50; ++i) c.set("key" + std::to_string(i), "value" + std::to_string(i));
  const auto keys = c.keys();
  const auto values = c.values();
  ASSERT_EQ(keys.size(), 50u);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ("value" + keys[i].substr(3), values[i]);
}

TEST(ConfigStore, CopiesAreIndependent) {
  Config a;
  a.set("x", "1");
  Config b = a;
  b.set("x", "2");
  EXPECT_EQ(*a.get("x"), "1");
  EXPECT_EQ(*b.get("x"), "2");
}

}  // namespace
}  // namespace zorv
