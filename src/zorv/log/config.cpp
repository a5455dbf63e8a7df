/*
 * Builds logger settings from configuration keys or from explicit arguments. The first way starts
 * from the field defaults and overwrites a field only when its key gives a usable value, with two
 * parsers deciding that for the numbers. The second way takes its arguments without those checks.
 */
#include "zorv/log/config.h"

#include <cmath>

#include "zorv/config/config.h"
#include "zorv/util/number_parse.h"
#include "zorv/util/text.h"

namespace zorv {

std::optional<float> parse_sampling_rate(std::string_view text) {
  auto value = util::parse_f32(util::trim_unicode_whitespace(text));
  // NaN has to be refused before the clamp: it compares false with both bounds and would pass
  // through. "1.5" gives 1.0 and "-0.2" gives 0.0.
  if (!value || std::isnan(*value)) return std::nullopt;
  if (*value < 0.0f) return 0.0f;
  if (*value > 1.0f) return 1.0f;
  return *value;
}

std::optional<std::uint64_t> parse_max_bytes(std::string_view text) {
  auto value = util::parse_u64(util::trim_unicode_whitespace(text));
  // A configured "0" counts as unusable, so from_config keeps 10485760 and rotation stays on;
  // create does accept 0.
  if (!value || *value == 0) return std::nullopt;
  return value;
}

LogConfig LogConfig::from_config(const Config& config) {
  LogConfig c;
  if (auto v = config.get("log.level"); v && !v->empty()) c.level = level_from_ascii_word(*v);
  if (auto v = config.get("log.sampling_default"))
    if (auto rate = parse_sampling_rate(*v)) c.sampling_default = *rate;
  if (auto v = config.get("log.file_name"); v && !v->empty()) c.file_name = std::string(*v);
  // This key can only switch JSON on; other words leave the text form.
  if (auto v = config.get("log.file_format"); v && util::ascii_iequals(*v, "json")) c.json_format = true;
  if (auto v = config.get("log.rotate_when"); v && !v->empty()) c.rotate_when = std::string(*v);
  if (auto v = config.get("log.max_bytes"))
    if (auto bytes = parse_max_bytes(*v)) c.max_bytes = *bytes;
  if (auto v = config.get_bool("log.console_enabled")) c.console_enabled = *v;
  if (auto v = config.get_bool("log.file_enabled")) c.file_enabled = *v;
  if (auto v = config.get_bool("log.color_blocks")) c.color_blocks = *v;
  return c;
}

LogConfig LogConfig::create(std::string_view level, bool console_enabled, bool file_enabled, std::string file_name,
                            bool json_format, std::uint64_t max_bytes, bool color_blocks) {
  LogConfig c;
  c.level = level_from_unicode_word(level);
  c.console_enabled = console_enabled;
  c.file_enabled = file_enabled;
  c.sampling_default = 1.0f;
  c.file_name = std::move(file_name);
  c.json_format = json_format;
  c.rotate_when = "size";
  c.max_bytes = max_bytes;
  c.color_blocks = color_blocks;
  return c;
}

}  // namespace zorv
