/*
 * Builds the errors a validation finds and gathers them into its outcome. Texts made at run time
 * live in reference-counted blocks. Adding an error clears the valid flag and stores it in a list
 * that holds a single error inline and moves to a vector at the second. The summary text reads the
 * flag first, then the errors.
 */
#include "zorv/validation/result.h"

#include <cstring>
#include <ostream>
#include <utility>

namespace zorv::validation {

ErrorText::ErrorText(std::string_view text) : ErrorText(joined({text})) {}

// Sizes are summed first so that header and characters share one allocation: "ab" and "cde" give 5
// bytes right after the Block, with no terminating zero. If all parts are empty, no block is made.
ErrorText ErrorText::joined(std::initializer_list<std::string_view> parts) {
  ErrorText t;
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  if (size == 0) return t;
  void* memory = ::operator new(sizeof(Block) + size);
  t.block_ = ::new (memory) Block{1};
  char* chars = reinterpret_cast<char*>(t.block_ + 1);
  t.data_ = chars;
  t.size_ = size;
  for (auto part : parts) {
    std::memcpy(chars, part.data(), part.size());
    chars += part.size();
  }
  return t;
}

// fetch_sub returns the count before the decrement, so 1 means the last reference.
void ErrorText::release(Block* block) noexcept {
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->~Block();
    ::operator delete(block);
  }
}

std::ostream& operator<<(std::ostream& out, const ErrorText& t) { return out << t.view(); }

ValidationError ValidationError::make(ErrorText field, ErrorText message, ErrorText code) {
  return ValidationError{std::move(field), std::move(message), std::move(code), std::nullopt,
                         ValidationSeverity::Error};
}

void ErrorList::push_back(ValidationError error) {
  if (count_ == 0) {
    ::new (static_cast<void*>(&first_)) ValidationError(std::move(error));
    count_ = 1;
    return;
  }
  if (count_ == 1) {
    // One allocation for the few errors a validation usually finds.
    more_.reserve(4);
    // Had reserve thrown, first_ would still be whole; both pushes now fit the reserved room.
    more_.push_back(std::move(first_));
    first_.~ValidationError();
    count_ = 0;  // the vector holds them all from here on
  }
  more_.push_back(std::move(error));
  count_ = more_.size();
}

void ErrorList::emplace_back(const ErrorText& field, const ErrorText& message, const ErrorText& code) {
  if (count_ == 0) {
    ::new (static_cast<void*>(&first_)) ValidationError{field, message, code, std::nullopt, ValidationSeverity::Error};
    count_ = 1;
    return;
  }
  push_back(ValidationError::make(field, message, code));
}

// Starts as valid and lets each error's severity decide, so an empty list or warnings alone give a
// valid result.
ValidationResult ValidationResult::failure(std::vector<ValidationError> errors) {
  ValidationResult result(true);
  for (auto& e : errors) result.add_error(std::move(e));
  return result;
}

void ValidationResult::add_error(ValidationError error) {
  switch (error.severity) {
    case ValidationSeverity::Error:
      is_valid_ = false;
      errors_.push_back(std::move(error));
      break;
    case ValidationSeverity::Warning:
      warnings_.push_back(std::move(error));
      break;
    case ValidationSeverity::Info:
    case ValidationSeverity::Critical:
      break;
  }
}

void ValidationResult::add_error(const ErrorText& field, const ErrorText& message, const ErrorText& code) {
  is_valid_ = false;
  errors_.emplace_back(field, message, code);
}

// Warnings are not listed. A result constructed as false without errors reads "Validation failed
// with 0 error(s): ".
std::string ValidationResult::text() const {
  if (is_valid_) return "Validation passed";
  const auto errors = errors_.view();
  std::string out = "Validation failed with " + std::to_string(errors.size()) + " error(s): ";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) out += ", ";
    out += errors[i].field.view();
    out += ": ";
    out += errors[i].message.view();
  }
  return out;
}

}  // namespace zorv::validation
