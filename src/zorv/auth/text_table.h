// A compact hash table keyed by text, for lookups on a hot path.
//
// Entries sit in one array, in insertion order (an erased entry's place is
// taken by the last one), each with its key's 64-bit hash beside the key, so
// a lookup compares hashes before it compares bytes and a walk over the
// entries is a walk over one array. Up to `kScanLimit` entries are found by
// scanning the array; above that an open-addressing index of slots (the
// upper half of the hash beside the entry's position) is kept as well.
//
// The caller hashes each key once with the table's `TextHasher` and passes
// the hash with the key; tables sharing one hasher can reuse a hash computed
// for another. Keys compare byte for byte. Not synchronised: callers lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::auth {

namespace text_detail {
inline std::uint64_t load64(const unsigned char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t load32(const unsigned char* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Byte equality of two texts of length n. Texts of up to 16 bytes, the usual
// ids, are compared as two overlapping words each, without a library call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  if (n > 16) return std::memcmp(x, y, n) == 0;
  if (n >= 8) return ((load64(x) ^ load64(y)) | (load64(x + n - 8) ^ load64(y + n - 8))) == 0;
  if (n >= 4) return ((load32(x) ^ load32(y)) | (load32(x + n - 4) ^ load32(y + n - 4))) == 0;
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}
}  // namespace text_detail

// A keyed hash of text (folded 64x64->128 multiplications). The key is chosen
// at random by whoever builds the hasher, so which texts collide cannot be
// predicted from outside.
class TextHasher {
 public:
  explicit TextHasher(std::uint64_t key) noexcept : key_(key) {}

  std::uint64_t operator()(std::string_view text) const noexcept {
    using text_detail::load32;
    using text_detail::load64;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::uint64_t seed = key_ ^ mix(n ^ kM0, kM1);
    std::uint64_t a = 0, b = 0;
    if (n <= 16) {
      if (n >= 8) {
        a = load64(p);
        b = load64(p + n - 8);
      } else if (n >= 4) {
        a = load32(p);
        b = load32(p + n - 4);
      } else if (n > 0) {
        a = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[n >> 1]} << 8) | p[n - 1];
      }
    } else {
      const unsigned char* end = p + n;
      while (end - p > 16) {
        seed = mix(load64(p) ^ kM1, load64(p + 8) ^ seed);
        p += 16;
      }
      // The last 16 bytes, overlapping what was mixed already.
      a = load64(end - 16);
      b = load64(end - 8);
    }
    return mix(kM2 ^ n, mix(a ^ kM1, b ^ seed));
  }

 private:
  static constexpr std::uint64_t kM0 = 0xa0761d6478bd642full;
  static constexpr std::uint64_t kM1 = 0xe7037ed1a0b428dbull;
  static constexpr std::uint64_t kM2 = 0x8ebc6af09c88c6e3ull;
  static std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
  }
  std::uint64_t key_;
};

// The value type of a table used as a set.
struct NoValue {};

template <class V>
class TextTable {
 public:
  // An entry that fills a cache line exactly starts on one, so a lookup
  // touches one line of the entries.
  static constexpr std::size_t kEntryAlign =
      sizeof(std::uint64_t) + sizeof(std::string) + sizeof(V) == 64 ? 64 : alignof(std::uint64_t);
  struct alignas(kEntryAlign) Entry {
    std::uint64_t hash;
    std::string key;
    [[no_unique_address]] V value;

    bool is(std::uint64_t h, std::string_view k) const noexcept {
      return hash == h && key.size() == k.size() && text_detail::same_bytes(key.data(), k.data(), k.size());
    }
  };
  static constexpr std::size_t kScanLimit = 8;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  auto begin() noexcept { return entries_.begin(); }
  auto end() noexcept { return entries_.end(); }

  // The entry of `key` (whose hash is `hash`), or null.
  const Entry* find(std::uint64_t hash, std::string_view key) const noexcept {
    std::size_t i = position(hash, key);
    return i == npos ? nullptr : &entries_[i];
  }
  Entry* find(std::uint64_t hash, std::string_view key) noexcept {
    std::size_t i = position(hash, key);
    return i == npos ? nullptr : &entries_[i];
  }

  // Adds `key` with `value` unless the key is there; returns its entry and
  // whether it was added. Entry pointers stay valid until the next change.
  template <class K>
  std::pair<Entry*, bool> insert(std::uint64_t hash, K&& key, V value) {
    if (std::size_t i = position(hash, key); i != npos) return {&entries_[i], false};
    entries_.push_back(Entry{hash, std::string(std::forward<K>(key)), std::move(value)});
    const std::size_t at = entries_.size() - 1;
    if (!index_.empty() && (entries_.size() * 4 > index_.size() * 3)) {
      rebuild(index_.size() * 2);
    } else if (!index_.empty()) {
      place(hash, at);
    } else if (entries_.size() > kScanLimit) {
      rebuild(32);
    }
    return {&entries_.back(), true};
  }

  // Removes the entry of `key`; false when there is none.
  bool erase(std::uint64_t hash, std::string_view key) {
    std::size_t i = position(hash, key);
    if (i == npos) return false;
    erase_at(i);
    return true;
  }

  // Removes the entry at `i` (0 <= i < size()); the last entry moves into its place.
  void erase_at(std::size_t i) {
    const std::size_t last = entries_.size() - 1;
    if (!index_.empty()) {
      unplace(slot_of(i));
      if (i != last) index_[slot_of(last)] = slot_value(entries_[last].hash, i);
    }
    if (i != last) entries_[i] = std::move(entries_[last]);
    entries_.pop_back();
  }

  void clear() noexcept {
    entries_.clear();
    index_.clear();
  }

 private:
  static constexpr std::size_t npos = ~std::size_t{0};

  static std::uint64_t slot_value(std::uint64_t hash, std::size_t i) noexcept {
    return (hash & 0xffffffff00000000ull) | static_cast<std::uint32_t>(i + 1);
  }
  static std::size_t slot_entry(std::uint64_t slot) noexcept { return static_cast<std::uint32_t>(slot) - 1; }

  std::size_t position(std::uint64_t hash, std::string_view key) const noexcept {
    if (index_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].is(hash, key)) return i;
      return npos;
    }
    const std::size_t mask = index_.size() - 1;
    const std::uint64_t tag = hash & 0xffffffff00000000ull;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const std::uint64_t slot = index_[s];
      if (slot == 0) return npos;
      if ((slot & 0xffffffff00000000ull) == tag) {
        const Entry& e = entries_[slot_entry(slot)];
        if (e.is(hash, key)) return slot_entry(slot);
      }
    }
  }

  // The index slot that points at entry `i`.
  std::size_t slot_of(std::size_t i) const noexcept {
    const std::size_t mask = index_.size() - 1;
    std::size_t s = entries_[i].hash & mask;
    while (slot_entry(index_[s]) != i) s = (s + 1) & mask;
    return s;
  }

  void place(std::uint64_t hash, std::size_t i) noexcept {
    const std::size_t mask = index_.size() - 1;
    std::size_t s = hash & mask;
    while (index_[s] != 0) s = (s + 1) & mask;
    index_[s] = slot_value(hash, i);
  }

  // Empties slot `hole` and moves later slots of its probe run back so that
  // every entry stays reachable from its home slot.
  void unplace(std::size_t hole) noexcept {
    const std::size_t mask = index_.size() - 1;
    std::size_t j = hole;
    for (;;) {
      j = (j + 1) & mask;
      if (index_[j] == 0) break;
      const std::size_t home = entries_[slot_entry(index_[j])].hash & mask;
      // The slot may move to the hole only when its home is not in (hole, j].
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (stays) continue;
      index_[hole] = index_[j];
      hole = j;
    }
    index_[hole] = 0;
  }

  void rebuild(std::size_t slots) {
    index_.assign(slots, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(entries_[i].hash, i);
  }

  std::vector<Entry> entries_;
  std::vector<std::uint64_t> index_;  // empty while entries are scanned
};

}  // namespace zorv::auth
