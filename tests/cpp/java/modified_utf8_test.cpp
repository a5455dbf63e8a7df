// The conversions between UTF-8 and the JVM's modified UTF-8.
#include <string>

#include <gtest/gtest.h>

#include "zorv/java/jni_frame.h"

namespace zorv::java {
namespace {

// Shared by both directions; each test reads `in` as its own source form.
struct Case {
  const char* name;
  // Inputs holding a NUL are built with an explicit length, as a bare literal would end at it.
  // Literals are split before a "b", which would otherwise be read as another hex digit of the
  // escape.
  std::string in;
  std::string out;
};

// A complete but unpaired surrogate yields one U+FFFD for its three bytes, while one cut short
// yields one for each byte: ED A0 gives two.
TEST(FromModifiedUtf8, DecodesTheJvmFormAndReplacesWhatIsInvalid) {
  const Case cases[] = {
      {"ascii", "log.level", "log.level"},
      {"valid UTF-8 passes unchanged", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"C0 80 is U+0000", "a\xC0\x80" "b", std::string("a\0b", 3)},
      {"surrogate pair of U+1F600", "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
      {"NUL and a pair together", "\xC0\x80\xED\xA0\xBD\xED\xB8\x80", std::string("\0\xF0\x9F\x98\x80", 5)},
      {"unpaired high surrogate", "a\xED\xA0\x80" "b", "a\xEF\xBF\xBD" "b"},
      {"unpaired low surrogate", "\xED\xB0\x80", "\xEF\xBF\xBD"},
      {"low before high", "\xED\xB8\x80\xED\xA0\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high surrogate cut short", "\xED\xA0", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a stray byte beside a NUL", "\xFF\xC0\x80", std::string("\xEF\xBF\xBD\0", 4)},
      {"C0 alone at the end", "x\xC0", "x\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(from_modified_utf8(c.in), c.out) << c.name;
}

// U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00, three bytes each. Unlike the
// decoder, this direction replaces an encoded surrogate byte by byte, so ED A0 80 gives three
// U+FFFD.
TEST(ToModifiedUtf8, EncodesNulAndSupplementaryCharactersAndReplacesInvalidBytes) {
  const Case cases[] = {
      {"ascii", "log.level", "log.level"},
      {"two and three bytes stay", "caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBF", "caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBF"},
      {"U+0000 becomes C0 80", std::string("a\0b", 3), "a\xC0\x80" "b"},
      {"U+1F600 becomes a surrogate pair", "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"},
      {"U+10000", "\xF0\x90\x80\x80", "\xED\xA0\x80\xED\xB0\x80"},
      {"an invalid byte becomes U+FFFD", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"a cut sequence becomes U+FFFD", "\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an encoded surrogate is not UTF-8", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string out = to_modified_utf8(c.in);
    EXPECT_EQ(out, c.out) << c.name;
    // JNI takes such text as a NUL-terminated string, so a zero byte would cut it short.
    EXPECT_EQ(out.find('\0'), std::string::npos) << c.name;
  }
}

// Holds for valid text only: a byte replaced by U+FFFD cannot be recovered.
TEST(ModifiedUtf8, ValidTextRoundTrips) {
  const std::string texts[] = {
      "", std::string("\0", 1), "\xF0\x9F\x98\x80", std::string("k\0\xF0\x9F\x98\x80\xE2\x82\xAC", 9),
  };
  for (const std::string& t : texts) EXPECT_EQ(from_modified_utf8(to_modified_utf8(t)), t);
}

}  // namespace
}  // namespace zorv::java
