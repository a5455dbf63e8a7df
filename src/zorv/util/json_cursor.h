// JsonCursor: the library's one JSON lexer. `json_parse` builds trees with it;
// readers that know their document's shape (the queue message) walk tokens
// with it to name fields in their errors.
//
// A cursor reads one string_view it does not own; it is a plain value used by
// one thread at a time. Failures are Serde errors from
// Error::from_json_error with a 1-based line and column.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "zorv/base/error.h"

namespace zorv::util {

// How failures name their place. `strict` (json_parse) names the offending
// character; `serde` names the last character consumed, the way serde-style
// field readers report, and uses serde's words for bad surrogate escapes and
// malformed numbers.
enum class JsonDialect { strict, serde };

// One number token, not yet converted.
struct JsonNumberToken {
  std::string_view text;
  bool integral = true;  // no fraction, no exponent
  bool negative = false;
};

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text, JsonDialect dialect = JsonDialect::strict) noexcept
      : s_(text), dialect_(dialect) {}

  std::string_view text() const noexcept { return s_; }
  std::size_t pos() const noexcept { return pos_; }
  void set_pos(std::size_t pos) noexcept { pos_ = pos; }
  void advance(std::size_t n = 1) noexcept { pos_ += n; }
  bool eof() const noexcept { return pos_ >= s_.size(); }
  // Only when !eof().
  char peek() const noexcept { return s_[pos_]; }
  // Skips space, tab, LF and CR.
  void skip_ws() noexcept {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // The character at `pos` is at fault (pos == size: the input ended there).
  Error error_at(std::string_view description, std::size_t pos) const;
  // Names the last character consumed before `end` (column 0 right after a
  // line break or at the start).
  Error error_after(std::string_view description, std::size_t end) const;
  // The character at the cursor is at fault, in this cursor's dialect.
  Error error_here(std::string_view description) const;

  // Reads a string token; the cursor must be on its opening quote. Returns the
  // decoded text (escapes resolved, surrogate pairs joined) and leaves the
  // cursor after the closing quote. Fails on a control character, a bad
  // escape, a lone surrogate, invalid UTF-8 or the end of input.
  Result<std::string> read_string();

  // Reads a number token (RFC 8259 grammar) starting at the cursor. Fails on a
  // malformed number; converting the text is the caller's business.
  Result<JsonNumberToken> read_number();

  // Reads any value as a tree (strict dialect): nesting `max_depth` levels
  // deep is refused, counting from `depth` levels already open. Numbers
  // convert as json_parse documents.
  Result<nlohmann::json> read_value(std::size_t depth, std::size_t max_depth, bool reject_duplicate_keys);

 private:
  Result<unsigned> hex4();
  Status literal(std::string_view word);
  Result<nlohmann::json> read_number_value();
  Result<nlohmann::json> read_array(std::size_t depth, std::size_t max_depth, bool reject_duplicate_keys);
  Result<nlohmann::json> read_object(std::size_t depth, std::size_t max_depth, bool reject_duplicate_keys);

  std::string_view s_;
  JsonDialect dialect_;
  std::size_t pos_ = 0;
};

}  // namespace zorv::util
