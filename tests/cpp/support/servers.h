// Real test servers reach the tests through ZORV_TEST_* variables set by
// `scripts/services env`. Without one a server test is skipped — except under
// CI=true, where a missing server is a failure.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace zorv::testing {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

inline std::string server_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace zorv::testing

// Yields the variable's value into `var`, or skips/fails the test.
#define ZORV_REQUIRE_SERVER(var, env_name)                                       \
  std::string var = ::zorv::testing::server_env(env_name);                      \
  if (var.empty()) {                                                            \
    if (::zorv::testing::in_ci()) GTEST_FAIL() << env_name " is not set";       \
    GTEST_SKIP() << env_name " is not set";                                     \
  }
