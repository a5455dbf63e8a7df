// Scans over a byte range 16 bytes at a time (SSE2 on x86-64; one byte at a
// time elsewhere), for the validators' hot loops.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorv::util {

#if defined(__SSE2__)
inline __m128i load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// 0xFF in the lanes where lo <= byte < lo + width, the bytes read unsigned:
// x + (0x80 - lo) < -128 + width (signed) exactly then.
inline __m128i bytes_in_range(__m128i v, unsigned char lo, unsigned char width) {
  return _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - lo))),
                        _mm_set1_epi8(static_cast<char>(width - 128)));
}
// ASCII letters of either case.
inline __m128i ascii_letters(__m128i v) { return bytes_in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26); }
inline __m128i ascii_digits(__m128i v) { return bytes_in_range(v, '0', 10); }
// Bit i set where lane i is not 0xFF.
inline unsigned clear_lanes(__m128i in) { return ~static_cast<unsigned>(_mm_movemask_epi8(in)) & 0xFFFFu; }
#endif

// The first byte at or after `p` that ends a run of Class, or `end`. Class
// gives `static bool continues(unsigned char)` and, where SSE2 is there,
// `static unsigned stop_bits(const void* block)`: bit i set where byte i of
// the 16 at `block` ends the run. `begin` starts the input: a last short
// block is read as the 16 bytes that end at `end`, so nothing outside
// [begin, end) is read.
template <class Class, class Byte>
[[gnu::always_inline]] inline const Byte* skip_run(const Byte* begin, const Byte* p, const Byte* end) {
  static_assert(sizeof(Byte) == 1);
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16)
    if (unsigned bits = Class::stop_bits(p)) return p + __builtin_ctz(bits);
  if (p != end && end - begin >= 16) {
    const unsigned bits = Class::stop_bits(end - 16) >> (16 - (end - p));
    return bits ? p + __builtin_ctz(bits) : end;
  }
#else
  (void)begin;
#endif
  while (p != end && Class::continues(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace zorv::util
