/*
 * Checks the observability settings object, a small data holder and the module that ties settings,
 * tracer and registry together. Settings start from fixed defaults, and the tests change them
 * through setters and read them back through getters and a debug text. Of the setters used here,
 * the sampling rate is the one tested for refusing values.
 */
#include "zorv/observability/settings.h"

#include <limits>

#include <gtest/gtest.h>

#include "zorv/observability/metrics/registry.h"
#include "zorv/observability/tracing/tracer.h"

namespace zorv::observability {
namespace {

// The exact debug text of untouched settings, shared by the defaults test and the module test. A
// changed default or field order breaks both.
constexpr const char* kDefaultDebug =
    "ZORVObservabilityConfig { tracing_enabled: true, metrics_enabled: true, tracing_sampling_rate: 0.1, "
    "tracing_sampling_strategy: \"rate\", metrics_window_size_secs: 300, metrics_bucket_size_secs: 10 }";

TEST(ObservabilityConfig, Defaults) {
  ObservabilityConfig c;
  EXPECT_TRUE(c.tracing_enabled());
  EXPECT_TRUE(c.metrics_enabled());
  EXPECT_EQ(c.tracing_sampling_rate(), 0.1);
  EXPECT_EQ(c.tracing_sampling_strategy(), "rate");
  EXPECT_EQ(c.metrics_window_size_secs(), 300u);
  EXPECT_EQ(c.metrics_bucket_size_secs(), 10u);
  EXPECT_EQ(c.debug(), kDefaultDebug);
}

// Both ends of the range are accepted. NaN must be refused as well, although it compares false
// with either bound.
TEST(ObservabilityConfig, SamplingRateRange) {
  struct Row {
    double rate;
    bool accepted;
  };
  for (Row row : {Row{0.0, true}, Row{1.0, true}, Row{0.5, true}, Row{-0.01, false}, Row{1.5, false},
                  Row{std::numeric_limits<double>::quiet_NaN(), false},
                  Row{std::numeric_limits<double>::infinity(), false}}) {
    SCOPED_TRACE(row.rate);
    ObservabilityConfig c;
    // 0.3 differs from the default 0.1 and from every row, so finding it after a refusal proves
    // that the earlier value was kept and not reset.
    ASSERT_TRUE(c.set_tracing_sampling_rate(0.3));
    auto r = c.set_tracing_sampling_rate(row.rate);
    EXPECT_EQ(r.has_value(), row.accepted);
    if (row.accepted) {
      EXPECT_EQ(c.tracing_sampling_rate(), row.rate);
    } else {
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
      // This text lacks the "Invalid input: " prefix that the full message of such an error
      // carries.
      EXPECT_EQ(r.error().text(), "Tracing sampling rate must be between 0.0 and 1.0");
      EXPECT_EQ(c.tracing_sampling_rate(), 0.3);
    }
  }
}

// Zero, the largest 64-bit number and an empty strategy are stored as given.
TEST(ObservabilityConfig, OtherSettersTakeAnyValue) {
  ObservabilityConfig c;
  c.set_tracing_enabled(false);
  c.set_metrics_enabled(false);
  c.set_metrics_bucket_size_secs(0);
  c.set_metrics_window_size_secs(UINT64_MAX);
  c.set_tracing_sampling_strategy("");
  EXPECT_EQ(c.metrics_bucket_size_secs(), 0u);
  EXPECT_EQ(c.tracing_sampling_strategy(), "");
  // A whole number still prints with a decimal, as 1.0.
  ASSERT_TRUE(c.set_tracing_sampling_rate(1));
  EXPECT_EQ(c.debug(),
            "ZORVObservabilityConfig { tracing_enabled: false, metrics_enabled: false, tracing_sampling_rate: 1.0, "
            "tracing_sampling_strategy: \"\", metrics_window_size_secs: 18446744073709551615, "
            "metrics_bucket_size_secs: 0 }");
}

// Quotes, line breaks and backslashes in the strategy are escaped, so the debug text stays on one
// line and the end of the string is clear.
TEST(ObservabilityConfig, DebugFormQuotesTheStrategy) {
  ObservabilityConfig c;
  c.set_tracing_sampling_strategy("say \"hi\"\n\\");
  ASSERT_TRUE(c.set_tracing_sampling_rate(0.0));
  EXPECT_NE(c.debug().find("tracing_sampling_rate: 0.0, tracing_sampling_strategy: \"say \\\"hi\\\"\\n\\\\\","),
            std::string::npos)
      << c.debug();
}

// Unlike registry copies, which share their contents, a settings copy keeps its own values when
// the source changes.
TEST(ObservabilityConfig, CopiesAreDeep) {
  ObservabilityConfig a;
  ObservabilityConfig b = a;
  a.set_tracing_sampling_strategy("other");
  EXPECT_EQ(b.tracing_sampling_strategy(), "rate");
  EXPECT_NE(a, b);
}

TEST(ObservabilityData, StoresValuesUnchanged) {
  ObservabilityData empty("", 0, 0);
  EXPECT_EQ(empty.get_metrics(), "");
  EXPECT_EQ(empty.get_active_traces(), 0u);
  EXPECT_EQ(empty.get_active_spans(), 0u);
  ObservabilityData d("# HELP x \n", 3, UINT64_MAX);
  EXPECT_EQ(d.get_metrics(), "# HELP x \n");
  EXPECT_EQ(d.get_active_traces(), 3u);
  EXPECT_EQ(d.get_active_spans(), UINT64_MAX);
}

// Here the metrics text describes the configuration; it is not the registry's export.
// Dereferencing the created tracer relies on 0.1 being an accepted rate.
TEST(ObservabilityModule, DescribesItsConfiguration) {
  ObservabilityModule m(ObservabilityConfig{}, *Tracer::create(0.1), std::make_shared<MetricsRegistry>());
  EXPECT_EQ(m.get_metrics(), std::string("ObservabilityModule with config: ") + kDefaultDebug);
}

}  // namespace
}  // namespace zorv::observability
