// config/ — the configuration: a flat map of dotted keys, the layered loader
// (files, environment) and the manager that hands out copies. Uses: base,
// util, rt, clients. Start reading at config.h.
//
// zorv::Config — the configuration as the library sees it: one flat map from
// dotted keys ("log.level", "fs.app_data_root") to text values, with typed
// reads that parse the stored text at the moment of the read.
//
// A plain value with no lock: copy it freely (a copy is fully independent).
// Shared use goes through ConfigManager, which hands out copies; each holder
// owns its own. Not synchronised: one thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorv {

class Config {
 public:
  // An empty store.
  Config() = default;

  // The stored value exactly as stored (not trimmed), or nullopt when the key
  // is absent. The view borrows from the store: it is valid until the next
  // `set` or until the store goes away.
  std::optional<std::string_view> get(std::string_view key) const;

  // The value trimmed of Unicode white space, then one of the words "true",
  // "yes", "on", "1" / "false", "no", "off", "0" (ASCII letters in any case).
  // nullopt when absent or any other text (" YES " -> true, "y" -> nullopt).
  std::optional<bool> get_bool(std::string_view key) const;

  // The trimmed value as a decimal floating-point number (see
  // util::parse_f64: "1e3", ".5", "1.", "-inf", "NaN"; too large -> inf).
  // nullopt when absent or the text does not parse ("1,5", "0x10", "1.5 m").
  std::optional<double> get_f64(std::string_view key) const;

  // The trimmed value as an unsigned 64-bit decimal: an optional "+", then
  // digits only ("+7" -> 7, "042" -> 42). nullopt when absent, empty, negative
  // ("-0"), not all digits ("1.0", "4_2") or above 18446744073709551615.
  std::optional<std::uint64_t> get_usize(std::string_view key) const;

  // Stores copies of both; an existing entry gets the new value.
  void set(std::string_view key, std::string_view value);

  // True when the key is present, whatever its value ("" counts).
  bool contains(std::string_view key) const;

  // The number of entries.
  std::size_t len() const noexcept { return entries_.size(); }

  // Copies of all keys / all values, in the map's internal order (unspecified,
  // but the same for both while the store is unchanged: the n-th value
  // belongs to the n-th key).
  std::vector<std::string> keys() const;
  std::vector<std::string> values() const;

  // The entries themselves, for iteration without copying.
  const auto& entries() const noexcept { return entries_; }

  friend bool operator==(const Config&, const Config&) = default;

 private:
  // Transparent hashing so lookups by string_view do not allocate. Not
  // noexcept on purpose: libstdc++ then keeps each key's hash in its node, so
  // a lookup compares stored hashes instead of hashing the keys it passes.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> entries_;
};

}  // namespace zorv
