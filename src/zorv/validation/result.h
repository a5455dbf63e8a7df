// What validation hands back: one ValidationError per problem found and one
// ValidationResult per run. Findings are data: nothing in validation fails
// with a zorv::Error. Plain values, copied freely; a result is built on one
// thread and may be read from any thread once finished.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::validation {

// One text of an error: either a fixed text of the library's, referred to
// (most messages and codes never change, so an error need not copy them), or
// an owned text in a reference-counted block, so that copying an error (a
// runner's field name, a rule's ready message) costs no allocation. Reads as
// a std::string_view. The text never changes once made, so copies on any
// thread may share one block.
class ErrorText {
 public:
  ErrorText() noexcept = default;
  // Copies (implicit, so texts are given as before).
  ErrorText(std::string_view text);                                 // NOLINT
  ErrorText(const std::string& text) : ErrorText(std::string_view(text)) {}  // NOLINT
  ErrorText(const char* text) : ErrorText(std::string_view(text)) {}         // NOLINT
  // The parts one after another, in one block.
  static ErrorText joined(std::initializer_list<std::string_view> parts);
  // `text` must live for the process (a string literal).
  static ErrorText fixed(const char* text) noexcept {
    ErrorText t;
    t.data_ = text;
    t.size_ = std::char_traits<char>::length(text);
    return t;
  }

  ErrorText(const ErrorText& o) noexcept : data_(o.data_), size_(o.size_), block_(o.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  ErrorText(ErrorText&& o) noexcept : data_(o.data_), size_(o.size_), block_(o.block_) { o.block_ = nullptr; }
  ErrorText& operator=(ErrorText o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(block_, o.block_);
    return *this;
  }
  ~ErrorText() {
    if (block_) release(block_);
  }

  std::string_view view() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  bool empty() const noexcept { return size_ == 0; }

  friend bool operator==(const ErrorText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const ErrorText& t);

 private:
  struct Block {
    std::atomic<std::size_t> refs;  // the text's bytes follow
  };
  static void release(Block* block) noexcept;

  const char* data_ = "";
  std::size_t size_ = 0;
  Block* block_ = nullptr;  // null: a fixed text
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

// The errors of a result, in order, in one contiguous run. The first is held
// in place, so a result with no error or one allocates nothing for its list.
class ErrorList {
 public:
  ErrorList() noexcept {}
  ErrorList(const ErrorList& o) : more_(o.more_), count_(o.count_) {
    if (count_ == 1) ::new (static_cast<void*>(&first_)) ValidationError(o.first_);
  }
  ErrorList(ErrorList&& o) noexcept : more_(std::move(o.more_)), count_(o.count_) {
    if (count_ == 1) ::new (static_cast<void*>(&first_)) ValidationError(std::move(o.first_));
    o.clear();
  }
  ErrorList& operator=(const ErrorList& o) {
    if (this != &o) *this = ErrorList(o);
    return *this;
  }
  ErrorList& operator=(ErrorList&& o) noexcept {
    if (this != &o) {
      clear();
      more_ = std::move(o.more_);
      count_ = o.count_;
      if (count_ == 1) ::new (static_cast<void*>(&first_)) ValidationError(std::move(o.first_));
      o.clear();
    }
    return *this;
  }
  ~ErrorList() { clear(); }

  void push_back(ValidationError error);
  // The same as push_back of ValidationError::make(field, message, code),
  // made in its place.
  void emplace_back(const ErrorText& field, const ErrorText& message, const ErrorText& code);
  std::size_t size() const noexcept { return count_; }
  std::span<const ValidationError> view() const noexcept {
    return {count_ > 1 ? more_.data() : &first_, count_};
  }

 private:
  void clear() noexcept {
    if (count_ == 1) first_.~ValidationError();
    more_.clear();
    count_ = 0;
  }

  union {
    ValidationError first_;  // alive while count_ is 1
  };
  std::vector<ValidationError> more_;  // every error, once there are two or more
  std::size_t count_ = 0;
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
  // add_error(ValidationError::make(field, message, code)) without moving
  // the error on its way.
  void add_error(const ErrorText& field, const ErrorText& message, const ErrorText& code);

  bool is_valid() const noexcept { return is_valid_; }
  std::span<const ValidationError> errors() const noexcept { return errors_.view(); }
  const std::vector<ValidationError>& warnings() const noexcept { return warnings_; }

  // "Validation passed" when valid, whatever the lists hold; otherwise
  // "Validation failed with {n} error(s): {field}: {message}, ..." (warnings
  // not shown).
  std::string text() const;

 private:
  ErrorList errors_;
  std::vector<ValidationError> warnings_;
  bool is_valid_ = true;
};

}  // namespace zorv::validation
