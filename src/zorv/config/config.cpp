/*
 * Each typed read goes through get, trims the view it returns and parses it anew on every call, so
 * no parsed value is kept that set would have to refresh. A missing key and a text that does not
 * parse both give nullopt; contains tells the two apart.
 */
#include "zorv/config/config.h"

#include "zorv/util/number_parse.h"
#include "zorv/util/text.h"

namespace zorv {

std::optional<std::string_view> Config::get(std::string_view key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::optional<bool> Config::get_bool(std::string_view key) const {
  const auto v = get(key);
  if (!v) return std::nullopt;
  return util::parse_bool_word(util::trim_unicode_whitespace(*v));
}

std::optional<double> Config::get_f64(std::string_view key) const {
  const auto v = get(key);
  if (!v) return std::nullopt;
  return util::parse_f64(util::trim_unicode_whitespace(*v));
}

std::optional<std::uint64_t> Config::get_usize(std::string_view key) const {
  const auto v = get(key);
  if (!v) return std::nullopt;
  return util::parse_u64(util::trim_unicode_whitespace(*v));
}

void Config::set(std::string_view key, std::string_view value) {
  // The search takes the view as it is. Only a new entry builds a key string; an overwrite leaves
  // the key and its node in place and changes the value alone.
  const auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second.assign(value);
  } else {
    entries_.emplace(std::string(key), std::string(value));
  }
}

bool Config::contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }

std::vector<std::string> Config::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [k, v] : entries_) out.push_back(k);
  return out;
}

std::vector<std::string> Config::values() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [k, v] : entries_) out.push_back(v);
  return out;
}

}  // namespace zorv
