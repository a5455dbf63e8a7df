// What validation hands back: one ValidationError per problem found and one
// ValidationResult per run. Findings are data: nothing in validation fails
// with a zorv::Error. Plain values, copied freely; a result is built on one
// thread and may be read from any thread once finished.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::validation {

// One text of an error: either a fixed text of the library's, referred to
// (most messages and codes never change, so an error need not copy them), or
// an owned string. Reads as a std::string_view; copies stay independent.
class ErrorText {
 public:
  ErrorText() = default;
  // Copies (implicit, so texts are given as before).
  ErrorText(std::string text) : owned_(std::move(text)) {}  // NOLINT
  ErrorText(std::string_view text) : owned_(text) {}        // NOLINT
  ErrorText(const char* text) : owned_(text) {}             // NOLINT
  // `text` must live for the process (a string literal).
  static ErrorText fixed(const char* text) noexcept {
    ErrorText t;
    t.fixed_ = text;
    return t;
  }

  std::string_view view() const noexcept { return fixed_ ? std::string_view(fixed_) : std::string_view(owned_); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  bool empty() const noexcept { return view().empty(); }

  friend bool operator==(const ErrorText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const ErrorText& t);

 private:
  const char* fixed_ = nullptr;
  std::string owned_;
};

enum class ValidationSeverity : std::uint8_t { Error = 0, Warning = 1, Info = 2, Critical = 3 };

struct ValidationError {
  ErrorText field;    // the field the problem concerns ("value" from a bare rule)
  ErrorText message;  // readable, shown to users
  ErrorText code;     // upper-case code programs test ("MIN_LENGTH", "REQUIRED")
  // Compact JSON text of the offending value; absent in every error the
  // library creates.
  std::optional<std::string> value;
  ValidationSeverity severity = ValidationSeverity::Error;

  // The three texts (copies, or fixed texts referred to), no value, severity Error.
  static ValidationError make(ErrorText field, ErrorText message, ErrorText code);
};

// Invariant: every entry of `errors` has severity Error and every entry of
// `warnings` severity Warning. Entries of severity Info or Critical, which
// nothing in the library creates, are not kept.
class ValidationResult {
 public:
  // Valid, both lists empty.
  static ValidationResult success() { return ValidationResult(true); }
  // Warnings move to `warnings`, errors stay in order; valid exactly when no
  // error is left (an empty list gives a valid result).
  static ValidationResult failure(std::vector<ValidationError> errors);
  // Both lists empty, `is_valid` as given (false makes the one invalid result
  // without errors).
  explicit ValidationResult(bool is_valid) : is_valid_(is_valid) {}

  // An Error entry makes the result invalid; a Warning is kept and changes
  // nothing else.
  void add_error(ValidationError error);

  bool is_valid() const noexcept { return is_valid_; }
  const std::vector<ValidationError>& errors() const noexcept { return errors_; }
  const std::vector<ValidationError>& warnings() const noexcept { return warnings_; }

  // "Validation passed" when valid, whatever the lists hold; otherwise
  // "Validation failed with {n} error(s): {field}: {message}, ..." (warnings
  // not shown).
  std::string text() const;

 private:
  std::vector<ValidationError> errors_;
  std::vector<ValidationError> warnings_;
  bool is_valid_ = true;
};

}  // namespace zorv::validation
