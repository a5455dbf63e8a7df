/*
 * Checks how component statuses merge into one, how results, reports and configurations are
 * printed, and what the default configuration holds. Results come from the create_ functions, are
 * gathered by HealthReport::from_results, and are read back as counts, str() and repr(). The
 * expected strings are exact, so a change of wording, spacing or field order in a printed form
 * fails here. The tests share no state and can run in any order.
 */
#include "zorv/app/health.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

using S = HealthStatus;

TEST(HealthStatus, MergeRule) {
  struct Case {
    std::vector<S> in;
    S out;
  };
  // The cases fix the ranking Unhealthy, Degraded, Unknown, Healthy: the first of these that is
  // present wins, wherever it stands in the list. Unknown therefore outranks Healthy, and an empty
  // list gives Unknown too.
  const std::vector<Case> cases = {
      {{}, S::Unknown},
      {{S::Healthy}, S::Healthy},
      {{S::Healthy, S::Unknown}, S::Unknown},
      {{S::Unknown, S::Degraded}, S::Degraded},
      {{S::Healthy, S::Degraded, S::Unhealthy}, S::Unhealthy},
      {{S::Unhealthy, S::Healthy}, S::Unhealthy},
      {{S::Healthy, S::Healthy}, S::Healthy},
      {{S::Degraded, S::Healthy}, S::Degraded},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_statuses(c.in), c.out);
}

TEST(HealthStatus, TextForms) {
  EXPECT_EQ(health_status_text(S::Degraded), "degraded");
  EXPECT_EQ(health_status_repr(S::Unhealthy), "ZORVHealthStatus::unhealthy");
  EXPECT_EQ(health_status_name(S::Unknown), "Unknown");
  // The number is pinned as well as the text, so inserting an enumerator ahead of Unknown fails
  // here.
  EXPECT_EQ(static_cast<int>(S::Unknown), 3);
}

TEST(HealthCheckResult, StrAndReprWithEscaping) {
  auto r = HealthCheckResult::create_unknown("cache", std::nullopt);
  EXPECT_EQ(r.str(), "cache: unknown");
  EXPECT_FALSE(r.message);
  EXPECT_EQ(r.duration.count(), 0);
  EXPECT_EQ(r.repr(), "ZORVHealthCheckResult { name: \"cache\", status: Unknown }");

  struct Case {
    std::string name, quoted;
  };
  const std::vector<Case> cases = {
      {"a\"b", R"("a\"b")"},
      {"line\nfeed", R"("line\nfeed")"},
      {"t\tr\r0", R"("t\tr\r0")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"back\\slash", R"("back\\slash")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\""},   // printable non-ASCII unchanged
      {"e\xCC\x81", R"("e\u{301}")"},                               // combining acute accent
      {"zw\xE2\x80\x8B", R"("zw\u{200b}")"},                         // zero-width space (format)
      {"nb\xC2\xA0sp", R"("nb\u{a0}sp")"},                           // no-break space (separator)
      {"del\x7F", R"("del\u{7f}")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_debug_text(c.name), c.quoted) << c.name;
    auto res = HealthCheckResult::create_healthy(c.name, "m");
    EXPECT_EQ(res.repr(), "ZORVHealthCheckResult { name: " + c.quoted + ", status: Healthy }");
    EXPECT_EQ(res.str(), c.name + ": healthy");  // str() keeps the name as it is
  }
}

TEST(HealthReport, CountsAndOverallStatus) {
  auto empty = HealthReport::from_results({});
  EXPECT_EQ(empty.str(), "ZORVHealthReport: unknown (0/0 healthy, 0 degraded, 0 unhealthy, 0 unknown)");
  EXPECT_EQ(empty.repr(), "ZORVHealthReport { overall_status: Unknown, total_components: 0 }");
  EXPECT_EQ(HealthReport::create().overall_status(), S::Unknown);

  // Counts go by result, components() by name: two results named "db" give a total of 2 but leave
  // a single component.
  auto r = HealthReport::from_results({HealthCheckResult::create_unhealthy("db", std::nullopt),
                                       HealthCheckResult::create_healthy("db", std::nullopt)});
  EXPECT_EQ(r.total_components(), 2u);
  EXPECT_EQ(r.unhealthy_count(), 1u);
  EXPECT_EQ(r.healthy_count(), 1u);
  EXPECT_EQ(r.components().size(), 1u);
  EXPECT_EQ(r.overall_status(), S::Healthy);  // only the last "db" counts for the overall status

  auto mixed = HealthReport::from_results({HealthCheckResult::create_healthy("a", std::nullopt),
                                           HealthCheckResult::create_degraded("b", std::nullopt),
                                           HealthCheckResult::create_unknown("c", "x")});
  EXPECT_EQ(mixed.str(), "ZORVHealthReport: degraded (1/3 healthy, 1 degraded, 0 unhealthy, 1 unknown)");
  EXPECT_EQ(mixed.repr(), "ZORVHealthReport { overall_status: Degraded, total_components: 3 }");
}

TEST(HealthCheckConfig, DefaultsAndRepr) {
  auto c = HealthCheckConfig::default_config();
  EXPECT_EQ(c.repr(),
            "ZORVHealthCheckConfig { check_interval: 30, timeout: 5, failure_threshold: 3, success_threshold: 2, "
            "enabled: true }");
  c.timeout_secs = 0;
  c.enabled = false;
  // The largest unsigned 64-bit value; printed through a signed type it would come out as -1.
  c.check_interval_secs = 18446744073709551615ull;
  EXPECT_EQ(c.repr(),
            "ZORVHealthCheckConfig { check_interval: 18446744073709551615, timeout: 0, failure_threshold: 3, "
            "success_threshold: 2, enabled: false }");
}

}  // namespace
}  // namespace zorv
