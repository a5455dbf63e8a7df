// What validation hands back: one ValidationError per problem found and one
// ValidationResult per run. Findings are data: nothing in validation fails
// with a zorv::Error. Plain values, copied freely; a result is built on one
// thread and may be read from any thread once finished.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorv::validation {

enum class ValidationSeverity : std::uint8_t { Error = 0, Warning = 1, Info = 2, Critical = 3 };

struct ValidationError {
  std::string field;    // the field the problem concerns ("value" from a bare rule)
  std::string message;  // readable, shown to users
  std::string code;     // upper-case code programs test ("MIN_LENGTH", "REQUIRED")
  // Compact JSON text of the offending value; absent in every error the
  // library creates.
  std::optional<std::string> value;
  ValidationSeverity severity = ValidationSeverity::Error;

  // Copies of the three texts, no value, severity Error.
  static ValidationError make(std::string field, std::string message, std::string code);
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
