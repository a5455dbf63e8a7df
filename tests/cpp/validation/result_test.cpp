/*
 * Checks how a ValidationResult sorts what it is given into errors and warnings, and how its
 * validity and text follow from the errors alone. Other tests cover the parts of a
 * ValidationError: its defaults, and the ErrorText values that must keep their text when copied,
 * moved, reassigned or outliving their source.
 */
#include "zorv/validation/result.h"

#include <gtest/gtest.h>

#include <string>

namespace zorv::validation {
namespace {

// make() gives severity Error, so a warning is produced by overriding it afterwards. The error is
// taken by value, which leaves the caller's object unchanged.
ValidationError with_severity(ValidationError e, ValidationSeverity s) {
  e.severity = s;
  return e;
}

TEST(ValidationResult, Texts) {
  EXPECT_EQ(ValidationResult::success().text(), "Validation passed");
  EXPECT_EQ(ValidationResult(true).text(), "Validation passed");
  // A result can be invalid without holding an error; the text then reports a count of 0 and ends
  // after the colon and space.
  EXPECT_EQ(ValidationResult(false).text(), "Validation failed with 0 error(s): ");
  // Validity depends on the errors passed in, so failure() with an empty list gives a passing
  // result.
  EXPECT_EQ(ValidationResult::failure({}).text(), "Validation passed");
  auto two = ValidationResult::failure({ValidationError::make("username", "Value cannot be empty", "NOT_EMPTY"),
                                        ValidationError::make("email", "Invalid email format", "EMAIL")});
  EXPECT_EQ(two.text(),
            "Validation failed with 2 error(s): username: Value cannot be empty, email: Invalid email format");
}

TEST(ValidationResult, FailureSortsWarningsOut) {
  auto warning = with_severity(ValidationError::make("w", "careful", "W"), ValidationSeverity::Warning);
  auto error = ValidationError::make("e", "broken", "E");

  // The warning comes first in the list, yet errors()[0] is the real error: the two kinds are
  // indexed separately.
  auto mixed = ValidationResult::failure({warning, error});
  EXPECT_FALSE(mixed.is_valid());
  ASSERT_EQ(mixed.errors().size(), 1u);
  EXPECT_EQ(mixed.errors()[0].field, "e");
  ASSERT_EQ(mixed.warnings().size(), 1u);
  EXPECT_EQ(mixed.warnings()[0].field, "w");
  EXPECT_EQ(mixed.text(), "Validation failed with 1 error(s): e: broken");  // warnings not shown

  auto only_warning = ValidationResult::failure({warning});
  EXPECT_TRUE(only_warning.is_valid());
  EXPECT_EQ(only_warning.warnings().size(), 1u);
  EXPECT_EQ(only_warning.text(), "Validation passed");
}

TEST(ValidationResult, AddError) {
  auto r = ValidationResult::success();
  // Adding a warning leaves the result valid; the first entry of severity Error turns it invalid.
  r.add_error(with_severity(ValidationError::make("w", "careful", "W"), ValidationSeverity::Warning));
  EXPECT_TRUE(r.is_valid());
  r.add_error(ValidationError::make("a", "bad", "A"));
  r.add_error(ValidationError::make("b", "worse", "B"));
  EXPECT_FALSE(r.is_valid());
  EXPECT_EQ(r.text(), "Validation failed with 2 error(s): a: bad, b: worse");
  EXPECT_EQ(r.warnings().size(), 1u);
}

TEST(ValidationError, MadeWithDefaults) {
  auto e = ValidationError::make("f", "m", "C");
  EXPECT_EQ(e.field, "f");
  EXPECT_EQ(e.message, "m");
  EXPECT_EQ(e.code, "C");
  EXPECT_FALSE(e.value.has_value());
  EXPECT_EQ(e.severity, ValidationSeverity::Error);
}

TEST(ValidationError, FixedAndOwnedTextsReadAlikeAndCopiesStayApart) {
  std::string field = "name";
  auto e = ValidationError::make(field, ErrorText::fixed("Field is required"), ErrorText::fixed("REQUIRED"));
  // Changing the source string after make() shows that the error does not refer to the caller's
  // variable.
  field = "changed";
  ValidationError copy = e;
  copy.field = std::string("other");
  EXPECT_EQ(e.field, "name");
  EXPECT_EQ(copy.field, "other");
  EXPECT_EQ(copy.message, e.message);
  EXPECT_EQ(copy.code, "REQUIRED");
  ValidationResult r = ValidationResult::failure({e, copy});
  EXPECT_EQ(r.text(), "Validation failed with 2 error(s): name: Field is required, other: Field is required");
  ErrorText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, "");
}

// The first error is held in place and later ones move to a list: order and
// texts survive every count across that change, through copies and moves.
TEST(ValidationResult, ErrorsKeepOrderThroughCopiesAndMoves) {
  for (int n : {0, 1, 2, 3, 5, 9}) {
    ValidationResult r = ValidationResult::success();
    for (int i = 0; i < n; ++i) r.add_error(ValidationError::make("f" + std::to_string(i), "m", "C"));
    // The copy is made before r is moved from, because r's contents cannot be relied on
    // afterwards.
    ValidationResult copy = r;
    ValidationResult moved = std::move(r);
    ValidationResult assigned(true);
    assigned = copy;
    ValidationResult move_assigned(true);
    // The target starts with an error of its own, so an assignment that appended instead of
    // replacing would give n + 1 errors.
    move_assigned.add_error(ValidationError::make("old", "m", "C"));
    move_assigned = std::move(moved);
    // r and moved are left out, as both have been moved from by now.
    for (const ValidationResult* each : {&copy, &assigned, &move_assigned}) {
      ASSERT_EQ(each->errors().size(), static_cast<std::size_t>(n)) << n;
      EXPECT_EQ(each->is_valid(), n == 0);
      for (int i = 0; i < n; ++i) EXPECT_EQ(each->errors()[i].field, "f" + std::to_string(i)) << n;
    }
  }
}

// Owned texts are shared between copies; each copy still reads its own text
// after the others are replaced or gone.
TEST(ValidationError, SharedTextsOutliveTheirOriginal) {
  // Allocated on the heap so that it can be destroyed while its copies are still in use. The
  // length keeps the text out of a string's internal buffer.
  auto* original = new ErrorText(std::string("a field name longer than any small buffer"));
  ErrorText copy = *original;
  ErrorText assigned;
  assigned = copy;
  delete original;
  EXPECT_EQ(copy, "a field name longer than any small buffer");
  // Replacing one holder must not disturb the other, which is read next.
  copy = ErrorText::fixed("fixed");
  EXPECT_EQ(copy, "fixed");
  EXPECT_EQ(assigned, "a field name longer than any small buffer");
  ErrorText moved = std::move(assigned);
  EXPECT_EQ(moved, "a field name longer than any small buffer");
  // A default string_view has a null data pointer and length zero, and must read as an empty text.
  EXPECT_EQ(ErrorText(std::string_view()).view(), "");
}

}  // namespace
}  // namespace zorv::validation
