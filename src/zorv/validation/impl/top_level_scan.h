// One pass over a JSON document that checks its syntax and keeps only what
// the schema checks read of its top-level value: the kind, a scalar's value,
// a string's text and which watched keys an object names. Nothing below the
// top level is stored, so no tree is built.
//
// The scan answers only where it is sure to agree with util::json_parse: it
// gives up (returns false) on every text that reader refuses and on the few
// it would need a tree for (see scan_top_level), and the caller then reads
// the document with json_parse. Stateless; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::validation {

struct TopLevel {
  enum class Kind : std::uint8_t { null, boolean, signed_integer, unsigned_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  double float_value = 0;
  // A string's decoded text: a view of the document, or of `decoded` when
  // the string holds escapes.
  std::string_view text;
  std::string decoded;
  // Bit i is set when the top-level object names watched key i.
  std::uint64_t found_keys = 0;
  // No object, no escaped string and no number but integers: the compact
  // text is the document's without its whitespace.
  bool plain = false;
};

// At most this many keys are watched; a schema naming more is read with a tree.
inline constexpr std::size_t kMaxWatchedKeys = 64;

// Keys are short: a loop beats a call to memcmp.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The keys a scan looks for, indexed by length once so that each key of a
// document is compared with the few watched keys of its length only.
class WatchedKeys {
 public:
  WatchedKeys() = default;
  explicit WatchedKeys(std::vector<std::string> keys) : keys_(std::move(keys)) {
    if (keys_.size() > kMaxWatchedKeys) return;  // the scan refuses these
    words_.resize(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      by_length_[std::min(keys_[i].size(), kLengths - 1)] |= std::uint64_t{1} << i;
      char padded[16] = {};
      std::memcpy(padded, keys_[i].data(), std::min<std::size_t>(keys_[i].size(), 16));
      std::memcpy(words_[i].data(), padded, 16);
    }
  }

  std::size_t size() const noexcept { return keys_.size(); }
  const std::vector<std::string>& keys() const noexcept { return keys_; }

  // Bit i set when watched key i is `key`. The 16 bytes from key.data() may
  // be read when they end by `readable_end`.
  [[gnu::always_inline]] std::uint64_t match(std::string_view key, const char* readable_end) const noexcept {
    std::uint64_t rest = by_length_[std::min(key.size(), kLengths - 1)];
    if (rest == 0) return 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // A key of at most 16 bytes as two words, compared with the watched keys
    // of its length (zero-padded the same way) word for word.
    if (key.size() <= 16 && readable_end - key.data() >= 16) {
      std::uint64_t lo, hi;
      std::memcpy(&lo, key.data(), 8);
      std::memcpy(&hi, key.data() + 8, 8);
      lo &= kWordMasks[key.size()][0];
      hi &= kWordMasks[key.size()][1];
      std::uint64_t hits = 0;
      for (; rest != 0; rest &= rest - 1) {
        const auto i = static_cast<std::size_t>(__builtin_ctzll(rest));
        if (words_[i][0] == lo && words_[i][1] == hi) hits |= std::uint64_t{1} << i;
      }
      return hits;
    }
#endif
    (void)readable_end;
    return match_bytes(key, rest);
  }

 private:
  // match() byte by byte, among the keys in `candidates`.
  std::uint64_t match_bytes(std::string_view key, std::uint64_t candidates) const noexcept;

  static constexpr std::size_t kLengths = 32;  // the last holds every longer key
  // The bytes of the two words that hold a key of n <= 16 bytes.
  static constexpr auto kWordMasks = [] {
    std::array<std::array<std::uint64_t, 2>, 17> masks{};
    for (std::size_t n = 0; n <= 16; ++n) {
      masks[n][0] = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
      masks[n][1] = n >= 16 ? ~std::uint64_t{0} : n <= 8 ? 0 : (std::uint64_t{1} << (8 * (n - 8))) - 1;
    }
    return masks;
  }();
  std::vector<std::string> keys_;
  std::vector<std::array<std::uint64_t, 2>> words_;  // each key's first 16 bytes, zero-padded
  std::array<std::uint64_t, kLengths> by_length_{};
};

// Scans `document` (at most kMaxWatchedKeys `watched` keys). True with `out`
// filled when the text is one JSON value that json_parse accepts (nested
// below 128 levels); false when json_parse may refuse it or read it
// differently, so that the caller must use it.
bool scan_top_level(std::string_view document, const WatchedKeys& watched, TopLevel& out);

// util::json_compact's text of a document that scan_top_level accepted,
// written from the text without a tree; nullopt for any other text. `plain`
// is the scan's TopLevel::plain.
std::optional<std::string> compact_json(std::string_view document, bool plain = false);

}  // namespace zorv::validation
