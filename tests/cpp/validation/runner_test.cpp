/*
 * These tests build runners from a field name and an ordered list of rules, run them on present
 * and absent values, and check the errors' order, fields, codes and joined text. Building consumes
 * the builder, so it is moved from in the same expression or as its last use. The last test shares
 * one runner between threads and reads the results after the runner is gone.
 */
#include "zorv/validation/runner.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zorv::validation {
namespace {

// The rules are added in the order the tests index the errors by: not_empty first, then email.
// With both flags left false, an absent value is an error.
ValidationRunner email_runner(bool optional = false, bool nullable = false) {
  ValidatorBuilder b("email");
  b.add(not_empty());
  b.add(email());
  b.set_optional(optional);
  b.set_nullable(nullable);
  return std::move(b).build();
}

TEST(ValidationRunner, EveryRuleRunsInOrderUnderTheFieldName) {
  auto r = email_runner().run("");
  ASSERT_EQ(r.errors().size(), 2u);
  EXPECT_EQ(r.errors()[0].field, "email");
  EXPECT_EQ(r.errors()[0].code, "NOT_EMPTY");
  EXPECT_EQ(r.errors()[1].field, "email");
  EXPECT_EQ(r.errors()[1].code, "EMAIL");
  EXPECT_EQ(r.text(),
            "Validation failed with 2 error(s): email: Value cannot be empty, email: Invalid email format");
  EXPECT_TRUE(email_runner().run("a@example.com").is_valid());
}

TEST(ValidationRunner, AbsentValues) {
  auto required = email_runner().run(std::nullopt);
  ASSERT_EQ(required.errors().size(), 1u);
  EXPECT_EQ(required.errors()[0].field, "email");
  EXPECT_EQ(required.errors()[0].message, "Value is required");
  EXPECT_EQ(required.errors()[0].code, "REQUIRED");
  // Either flag alone is enough to let an absent value pass.
  EXPECT_TRUE(email_runner(true, false).run(std::nullopt).is_valid());
  EXPECT_TRUE(email_runner(false, true).run(std::nullopt).is_valid());
  // The empty text is present: the rules still run.
  EXPECT_EQ(email_runner(true, true).run("").errors().size(), 2u);
}

TEST(ValidationRunner, WithoutRulesAcceptsEveryPresentValue) {
  ValidationRunner r("anything");
  EXPECT_TRUE(r.run("").is_valid());
  EXPECT_TRUE(r.run("x").is_valid());
  EXPECT_EQ(r.run(std::nullopt).text(), "Validation failed with 1 error(s): anything: Value is required");
}

TEST(ValidatorBuilder, StepsAppendAndBuildSharesTheRules) {
  auto builder = ValidatorBuilder("username").not_empty().min_length(3).max_length(32).alphanumeric();
  ASSERT_EQ(builder.validators().size(), 4u);
  // The address is taken before build() consumes the builder; finding it again in the runner shows
  // the rule object was handed over, not cloned.
  const Validator* first = builder.validators()[0].get();
  EXPECT_EQ(builder.validators()[3]->name(), "Alphanumeric");
  auto runner = std::move(builder).build();
  EXPECT_EQ(runner.field_name(), "username");
  EXPECT_EQ(runner.validators()[0].get(), first);
  EXPECT_FALSE(runner.optional());
  EXPECT_FALSE(runner.nullable());
  // "a_" has two characters, below the minimum of 3, and an underscore; the other two rules pass.
  EXPECT_EQ(runner.run("a_").errors().size(), 2u);
}

// The field name and a rule's message are shared by every error; results made
// on several threads at once, and kept past the runner, read their own texts.
TEST(ValidationRunner, ResultsFromManyThreadsOutliveTheRunner) {
  // Declared outside the block so the results outlive the builder and the runner.
  std::vector<std::vector<ValidationResult>> kept(4);
  {
    ValidatorBuilder b(std::string("a field named at run time"));
    b.add(min_length(5));
    auto runner = std::move(b).build();
    std::vector<std::thread> threads;
    // Each thread appends only to its own vector, so the appends need no lock.
    for (auto& mine : kept)
      threads.emplace_back([&runner, &mine] {
        for (int i = 0; i < 2000; ++i) mine.push_back(runner.run("abc"));
      });
    // Joining must come before the block ends, because the threads hold a reference to the runner.
    for (auto& t : threads) t.join();
  }
  for (const auto& mine : kept) {
    ASSERT_EQ(mine.size(), 2000u);
    for (const auto& r : mine)
      ASSERT_EQ(r.text(), "Validation failed with 1 error(s): a field named at run time: Value must be at least 5 characters");
  }
}

}  // namespace
}  // namespace zorv::validation
