// base64url without padding, both ways. Tokens are mostly this text, so the
// long runs go through AVX2 where the processor has it (24 bytes, 32 symbols
// a step); the exact scalar code does the rest and words every refusal.
#include "zorv/auth/jwt.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "zorv/auth/impl/jwt_base64url.h"

namespace zorv::auth {
namespace impl {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The two symbols of every 12-bit value, in text order, so three bytes take
// two look-ups.
constexpr std::array<char, 8192> kSymbolPairs = [] {
  std::array<char, 8192> t{};
  for (std::size_t v = 0; v < 4096; ++v) {
    t[2 * v] = kAlphabet[v >> 6];
    t[2 * v + 1] = kAlphabet[v & 63];
  }
  return t;
}();

// The two symbols of the 12-bit value `v` as they lie in memory.
inline std::uint64_t symbol_pair(std::uint64_t v) noexcept {
  std::uint16_t pair;
  std::memcpy(&pair, &kSymbolPairs[2 * v], 2);
  return pair;
}

void encode_scalar(char* out, std::string_view bytes) noexcept {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0, o = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Six bytes at a time: read as one word (its last two bytes unused, so
    // eight must be readable) and written as one store of eight symbols.
    for (; i + 8 <= n; i += 6, o += 8) {
      std::uint64_t w;
      std::memcpy(&w, in + i, 8);
      w = __builtin_bswap64(w) >> 16;
      const std::uint64_t symbols = symbol_pair(w >> 36) | symbol_pair((w >> 24) & 0xFFF) << 16 |
                                    symbol_pair((w >> 12) & 0xFFF) << 32 | symbol_pair(w & 0xFFF) << 48;
      std::memcpy(out + o, &symbols, 8);
    }
  }
  for (; i + 3 <= n; i += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out + o, &kSymbolPairs[2 * (v >> 12)], 2);
    std::memcpy(out + o + 2, &kSymbolPairs[2 * (v & 0xFFF)], 2);
  }
  const std::size_t rest = n - i;
  if (rest > 0) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) out[o++] = kAlphabet[(v >> 6) & 63];
  }
}

#if defined(__x86_64__)
// Asked of cpuid directly: __builtin_cpu_supports links libgcc's CPU probe,
// a constructor that runs (and faults in its pages) on every library load.
bool has_avx2() noexcept {
  static const bool yes = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    constexpr unsigned kOsXsave = 1u << 27, kAvx = 1u << 28;
    if ((c & kOsXsave) == 0 || (c & kAvx) == 0) return false;
    unsigned lo = 0, hi = 0;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 0x6) != 0x6) return false;  // the OS saves XMM and YMM state
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & (1u << 5)) != 0;
  }();
  return yes;
}

// 24 bytes to 32 symbols per step: each group of three bytes is spread over
// a 32-bit lane, its four 6-bit values moved into place by multiplies, and
// each value offset to its symbol by its range (A-Z, a-z, 0-9, "-", "_").
// Returns how many bytes it encoded (a multiple of 24, leaving fewer than 28).
__attribute__((target("avx2"))) std::size_t encode_avx2(char* out, const unsigned char* in, std::size_t n) noexcept {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -17, 32, 0, 0,  //
                                           65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -17, 32, 0, 0);
  std::size_t i = 0, o = 0;
  // Two 16-byte loads of which 12 bytes each are used.
  for (; i + 28 <= n; i += 24, o += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    const __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
    // Per lane [b1 b0 b2 b1]: values 0 and 2 by a high multiply, 1 and 3 by a low one.
    const __m256i even = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                            _mm256_set1_epi32(0x04000040));
    const __m256i odd = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                           _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(even, odd);
    // Offset index: 0 for A-Z, 1 for a-z, 2..11 for digits, 12 "-", 13 "_".
    __m256i index = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    const __m256i symbols = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), symbols);
  }
  return i;
}
#endif

}  // namespace

void encode_base64url_at(char* out, std::string_view bytes) noexcept {
  std::size_t done = 0;
#if defined(__x86_64__)
  if (bytes.size() >= 28 && has_avx2())
    done = encode_avx2(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
#endif
  encode_scalar(out + done / 3 * 4, bytes.substr(done));
}

namespace {

// Appends the unpadded base64url of `bytes` to `out`.
void append_base64url(std::string& out, std::string_view bytes) {
  std::size_t at = out.size();
  // The callback returns the size it wrote: the size it is handed may be the
  // grown capacity.
  const std::size_t size = at + (bytes.size() * 4 + 2) / 3;
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    encode_base64url_at(p + at, bytes);
    return size;
  });
}

// The value of each base64url symbol; -1 for bytes outside the alphabet.
constexpr std::array<signed char, 256> kSymbolValues = [] {
  std::array<signed char, 256> t{};
  t.fill(-1);
  constexpr std::string_view alphabet = kAlphabet;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return t;
}();

Error invalid_symbol(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (kSymbolValues[static_cast<unsigned char>(text[i])] >= 0) ++i;
  return Error::other("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " +
                      std::to_string(i) + ".");
}

// Each symbol's value already shifted to its place in a group of four; bytes
// outside the alphabet carry the top bit, so one test checks a whole group.
constexpr std::uint32_t kNotASymbol = 0x80000000u;
constexpr std::array<std::array<std::uint32_t, 256>, 4> kPlacedValues = [] {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t c = 0; c < 256; ++c)
      t[k][c] = kSymbolValues[c] < 0 ? kNotASymbol : static_cast<std::uint32_t>(kSymbolValues[c]) << (18 - 6 * k);
  return t;
}();

#if defined(__x86_64__)
// Bytes from `lo` to `hi`; bytes from 0x80 compare as negative, outside
// every range used here.
__attribute__((target("avx2"), always_inline)) inline __m256i between(__m256i c, char lo, char hi) noexcept {
  return _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(static_cast<char>(lo - 1))),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(hi + 1)), c));
}

// 32 symbols to 24 bytes per step, while every symbol is in the alphabet:
// each symbol's range gives the offset to its value, and multiply-adds pack
// four 6-bit values into three bytes per 32-bit lane. Returns how many
// symbols it decoded (a multiple of 32); the rest, and any group with a
// symbol outside the alphabet, is left to the exact decoder. Writes up to 4
// bytes past what it decodes.
__attribute__((target("avx2"))) std::size_t decode_avx2(char* out, const unsigned char* in, std::size_t n) noexcept {
  const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t i = 0, o = 0;
  for (; i + 32 <= n; i += 32, o += 24) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i upper = between(c, 'A', 'Z'), lower = between(c, 'a', 'z'), digit = between(c, '0', '9');
    const __m256i dash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('-'));
    const __m256i underscore = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('_'));
    const __m256i known =
        _mm256_or_si256(_mm256_or_si256(upper, lower), _mm256_or_si256(digit, _mm256_or_si256(dash, underscore)));
    if (_mm256_movemask_epi8(known) != -1) break;
    const __m256i offset = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(upper, _mm256_set1_epi8(-65)), _mm256_and_si256(lower, _mm256_set1_epi8(-71))),
        _mm256_or_si256(_mm256_and_si256(digit, _mm256_set1_epi8(4)),
                        _mm256_or_si256(_mm256_and_si256(dash, _mm256_set1_epi8(17)),
                                        _mm256_and_si256(underscore, _mm256_set1_epi8(-32)))));
    const __m256i values = _mm256_add_epi8(c, offset);
    // Pairs to 12 bits, pairs of pairs to 24 bits, then the three bytes of
    // each lane in order.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_shuffle_epi8(words, gather);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 12), _mm256_extracti128_si256(bytes, 1));
  }
  return i;
}
#endif

}  // namespace

Status decode_base64url_into(std::string& out, std::string_view text) {
  auto value = [&](std::size_t i) { return static_cast<int>(kSymbolValues[static_cast<unsigned char>(text[i])]); };
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t bad = std::string_view::npos;  // the group holding a symbol outside the alphabet
  std::size_t i = 0;
  // Room for the wide steps' overshoot; the size returned is exact.
  out.resize_and_overwrite(n / 4 * 3 + 8, [&](char* p, std::size_t) {
    std::size_t o = 0;
#if defined(__x86_64__)
    if (n >= 32 && has_avx2()) {
      i = decode_avx2(p, in, n);
      o = i / 4 * 3;
    }
#endif
    for (; i + 4 <= n; i += 4, o += 3) {
      std::uint32_t v = kPlacedValues[0][in[i]] | kPlacedValues[1][in[i + 1]] | kPlacedValues[2][in[i + 2]] |
                        kPlacedValues[3][in[i + 3]];
      if (v & kNotASymbol) {
        bad = i;
        return o;
      }
      p[o] = static_cast<char>(v >> 16);
      p[o + 1] = static_cast<char>(v >> 8);
      p[o + 2] = static_cast<char>(v);
    }
    return o;
  });
  if (bad != std::string_view::npos) return fail(invalid_symbol(text, bad));
  const std::size_t rest = n - i;
  for (std::size_t k = i; k < n; ++k)
    if (value(k) < 0) return fail(invalid_symbol(text, k));
  if (rest == 1) return fail(Error::other("Invalid input length."));
  std::uint32_t unused = 0;
  if (rest == 2) {
    auto v = static_cast<std::uint32_t>((value(i) << 6) | value(i + 1));
    out += static_cast<char>(v >> 4);
    unused = v & 0xF;
  } else if (rest == 3) {
    auto v = static_cast<std::uint32_t>((value(i) << 12) | (value(i + 1) << 6) | value(i + 2));
    out += static_cast<char>(v >> 10);
    out += static_cast<char>((v >> 2) & 0xFF);
    unused = v & 0x3;
  }
  if (unused != 0)
    return fail(Error::other("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text.back())) +
                             ", offset " + std::to_string(n - 1) + "."));
  return {};
}

}  // namespace impl

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  impl::append_base64url(out, bytes);
  return out;
}

Result<std::string> base64url_decode(std::string_view text) {
  std::string out;
  if (auto ok = impl::decode_base64url_into(out, text); !ok) return fail(std::move(ok.error()));
  return out;
}

}  // namespace zorv::auth

