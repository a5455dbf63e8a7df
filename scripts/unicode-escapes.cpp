// Prints the table of src/zorv/base/impl/debug_escapes.h from the installed ICU:
//   g++ scripts/unicode-escapes.cpp $(pkg-config --cflags --libs icu-uc) -o /tmp/ue && /tmp/ue
#include <unicode/uchar.h>

#include <cstdio>

static bool escaped(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
  }
}

int main() {
  std::printf("// Unicode %s\n", U_UNICODE_VERSION);
  int n = 0;
  UChar32 start = -1;
  for (UChar32 c = 0x80; c <= 0x110000; ++c) {
    const bool e = c <= 0x10FFFF && escaped(c);
    if (e && start < 0) start = c;
    if (!e && start >= 0) {
      std::printf("{0x%X, 0x%X},%s", start, c - 1, (++n % 4) ? " " : "\n");
      start = -1;
    }
  }
  std::printf("\n");
}
