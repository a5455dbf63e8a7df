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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
};

// At most this many keys are watched; a schema naming more is read with a tree.
inline constexpr std::size_t kMaxWatchedKeys = 64;

// Scans `document` (at most kMaxWatchedKeys `watched` keys). True with `out`
// filled when the text is one JSON value that json_parse accepts (nested
// below 128 levels); false when json_parse may refuse it or read it
// differently, so that the caller must use it.
bool scan_top_level(std::string_view document, const std::vector<std::string>& watched, TopLevel& out);

// util::json_compact's text of a document that scan_top_level accepted,
// written from the text without a tree; nullopt for any other text.
std::optional<std::string> compact_json(std::string_view document);

}  // namespace zorv::validation
