/*
 * Pins down the exact texts of the error types and the behaviour of a poisoned lock. Error has a
 * factory for each kind and renders itself in two ways, as a message for people and as a debug
 * form with field names and escapes. LockError has its own texts and converts to an Error. The
 * last test poisons a real lock and checks what later attempts to take it return.
 */
#include "zorv/base/error.h"

#include <gtest/gtest.h>

#include "zorv/base/lock.h"

namespace zorv {
namespace {

struct Case {
  Error error;
  std::string message;
};

TEST(ErrorTest, EveryKindRendersItsTemplate) {
  const std::vector<Case> cases = {
      {Error::io("x"), "IO error: x"},
      {Error::serde("x"), "Serialization error: x"},
      {Error::config("x"), "Configuration error: x"},
      {Error::hook("x"), "Hook error: x"},
      {Error::prometheus("x"), "Prometheus error: x"},
      {Error::service_mesh("x"), "Service mesh error: x"},
      {Error::invalid_state("x"), "Invalid state: x"},
      {Error::invalid_input("x"), "Invalid input: x"},
      {Error::security_violation("x"), "Security violation: x"},
      {Error::device_not_found("d"), "Device not found: d"},
      {Error::device_allocation_failed("d", "r"), "Device allocation failed for d: r"},
      {Error::allocation_not_found("a"), "Allocation not found: a"},
      {Error::module_not_found("m"), "Module not found: m"},
      {Error::module_init_failed("m", "r"), "Module initialization failed for m: r"},
      {Error::module_start_failed("m", "r"), "Module start failed for m: r"},
      {Error::module_shutdown_failed("m", "r"), "Module shutdown failed for m: r"},
      {Error::circular_dependency({"a", "b", "a"}), "Circular dependency detected: a -> b -> a"},
      {Error::missing_dependency("web", "db"), "Module web depends on missing module: db"},
      {Error::other("x"), "x"},
      {Error::external("x"), "External error: x"},
      {Error::pool("x"), "Pool error: x"},
      {Error::device("x"), "Device error: x"},
      {Error::redis("x"), "Redis error: x"},
      {Error::http_client("x"), "HTTP client error: x"},
      {Error::toml("x"), "TOML error: x"},
      {Error::yaml("x"), "YAML error: x"},
      {Error::queue("x"), "Queue error: x"},
      {Error::frame("x"), "Frame error: x"},
      {Error::database("x"), "Database error: x"},
  };
  // A new error kind makes this fail until a row is added. It is an ASSERT because the loop would
  // prove little with an incomplete table.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(kErrorKindCount));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The row number is compared with the numeric value of the kind, so the rows must stay in the
    // order of the enumeration.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind()), i);
    EXPECT_EQ(cases[i].error.message(), cases[i].message);
  }
}

TEST(ErrorTest, FieldEdgeCases) {
  EXPECT_EQ(Error::other("").message(), "");
  EXPECT_EQ(Error::pool("").message(), "Pool error: ");
  // An empty chain leaves just the prefix, and a single module is printed without an arrow.
  EXPECT_EQ(Error::circular_dependency({}).message(), "Circular dependency detected: ");
  EXPECT_EQ(Error::circular_dependency({"a"}).message(), "Circular dependency detected: a");
  // Braces in the caller's text come through unchanged and are not taken for placeholders of the
  // template.
  EXPECT_EQ(Error::config("{}{}").message(), "Configuration error: {}{}");
  EXPECT_EQ(Error::io("say \"hi\"").message(), "IO error: say \"hi\"");
}

TEST(ErrorTest, DebugForms) {
  // The debug form escapes quotes and backslashes, which the message form leaves as they are.
  EXPECT_EQ(Error::io("say \"hi\"\\").debug(), R"(Io("say \"hi\"\\"))");
  // Kinds with named fields print them in braces, whereas those holding one plain text use
  // parentheses.
  EXPECT_EQ(Error::module_init_failed("a", "b").debug(), R"(ModuleInitFailed { module_name: "a", reason: "b" })");
  EXPECT_EQ(Error::circular_dependency({"a", "b"}).debug(), R"(CircularDependency { modules: ["a", "b"] })");
  EXPECT_EQ(Error::circular_dependency({}).debug(), "CircularDependency { modules: [] }");
  EXPECT_EQ(Error::other("line\nnext").debug(), R"(Other("line\nnext"))");
}

TEST(ErrorTest, JsonConversion) {
  EXPECT_EQ(Error::from_json_error("EOF while parsing", 0, 0).message(), "Serialization error: EOF while parsing");
  EXPECT_EQ(Error::from_json_error("expected value", 3, 7).message(),
            "Serialization error: expected value at line 3 column 7");
  EXPECT_EQ(Error::from_redis_error("boom").message(), "Redis error: boom");
}

TEST(LockErrorTest, TextsAndDebugForm) {
  EXPECT_EQ(LockError::create_poisoned("sliding window").text(), "Lock poisoned during acquisition: sliding window");
  EXPECT_EQ(LockError::create_from_context("sliding window").text(), "Lock acquisition failed: sliding window");
  EXPECT_EQ(LockError::create_from_context("").text(), "Lock acquisition failed: ");
  EXPECT_EQ(LockError::create_poisoned("a\"b").debug(), R"(ZORVLockError { context: "a\"b", is_poisoned: true })");
  // Conversion keeps the whole lock text and puts two prefixes before it, one from the invalid
  // state kind and one for the lock error.
  EXPECT_EQ(LockError::create_poisoned("sliding window").to_error().message(),
            "Invalid state: Lock error: Lock poisoned during acquisition: sliding window");
}

TEST(LockErrorTest, PoisonedLockRefusesBothModesAndStaysPoisoned) {
  RwLock lock;
  try {
    auto g = write_with_context(lock, "state");
    ASSERT_TRUE(g.has_value());
    // The exception must leave while g is still alive: unwinding then destroys the guard during an
    // exception, and that is what poisons the lock.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(lock.is_poisoned());
  // The second pass shows that a refused attempt neither clears the poison nor leaves the lock
  // held.
  for (int i = 0; i < 2; ++i) {
    auto w = write_with_context(lock, "active spans for end span");
    ASSERT_FALSE(w.has_value());
    EXPECT_TRUE(w.error().is_poisoned());
    // The error carries the context of the refused call, not "state" from the holder that failed.
    EXPECT_EQ(w.error().context(), "active spans for end span");
    auto r = read_with_context(lock, "spans for count");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Lock poisoned during acquisition: spans for count");
  }
}

}  // namespace
}  // namespace zorv
