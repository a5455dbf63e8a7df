/*
 * Checks what a metrics registry prints, stores and refuses. Most tests build metrics with one
 * helper, record values, register them and compare the exported text exactly, so a changed space
 * or digit fails. Recording works before and after registration because the test and the registry
 * hold the same shared object. Later tests poison locks, record from several threads while
 * exporting, and pass the export to an outside parser when it is installed.
 */
#include "zorv/observability/metrics/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "run_command.h"
#include "support/servers.h"

namespace zorv::observability {
namespace {

// Returns an unregistered metric. Callers that keep the pointer can go on recording into it after
// the registry has it.
std::shared_ptr<Metric> make(std::string name, MetricType type, std::string help = "") {
  return std::make_shared<Metric>(MetricConfig{std::move(name), type, std::move(help)});
}

TEST(MetricsRegistry, EmptyRegistry) {
  MetricsRegistry r;
  EXPECT_EQ(r.export_prometheus(), "");
  EXPECT_EQ(r.get_metric_count(), 0u);
  EXPECT_TRUE(r.get_all_metric_names().empty());
  EXPECT_EQ(r.get_metric_value("requests"), std::nullopt);
}

// A counter counts calls to record and ignores the values: 0.25, 7 and -1 give 3, not their sum of
// 6.25. The first call comes before registration and still counts.
TEST(MetricsRegistry, CounterCountsObservationsBeforeAndAfterRegistering) {
  MetricsRegistry r;
  auto m = make("requests", MetricType::Counter, "Total requests");
  ASSERT_TRUE(m->record(0.25));
  ASSERT_TRUE(r.register_metric(m));
  ASSERT_TRUE(m->record(7));
  ASSERT_TRUE(m->record(-1));
  EXPECT_EQ(r.export_prometheus(), "# HELP requests Total requests\n# TYPE requests Counter\nrequests 3\n\n");
  EXPECT_EQ(r.get_metric_value("requests"), 3.0);
  EXPECT_EQ(r.get_all_metric_names(), std::vector<std::string>{"requests"});
}

TEST(MetricsRegistry, EmptyHelpLine) {
  MetricsRegistry r;
  ASSERT_TRUE(r.register_metric(make("up", MetricType::Gauge)));
  EXPECT_EQ(r.export_prometheus(), "# HELP up \n# TYPE up Gauge\nup 0\n\n");
}

// With no observations the minimum, maximum, average and percentiles print as 0, not as infinity
// or NaN, and no line is left out.
TEST(MetricsRegistry, EmptyHistogramHasNineZeroLines) {
  MetricsRegistry r;
  ASSERT_TRUE(r.register_metric(make("lat", MetricType::Histogram, "Latency")));
  EXPECT_EQ(r.export_prometheus(),
            "# HELP lat Latency\n# TYPE lat Histogram\n"
            "lat_count 0\nlat_sum 0\nlat_min 0\nlat_max 0\nlat_avg 0\n"
            "lat_p50 0\nlat_p90 0\nlat_p95 0\nlat_p99 0\n\n");
}

// Values are recorded out of order, so percentiles need sorting first. They interpolate at
// position p * (n - 1): for 1, 2, 3, 4 the p90 position is 0.9 * 3 = 2.7, which lies 0.7 of the
// way from 3 to 4 and gives 3.7. The long p95 and p99 digits are unrounded doubles, so reordering
// the arithmetic can change the last digits and fail this test.
TEST(MetricsRegistry, HistogramOfTheWorkedExample) {
  MetricsRegistry r;
  auto m = make("lat", MetricType::Histogram, "Latency");
  for (double v : {4, 1, 3, 2}) ASSERT_TRUE(m->record(v));
  ASSERT_TRUE(r.register_metric(m));
  EXPECT_EQ(r.export_prometheus(),
            "# HELP lat Latency\n# TYPE lat Histogram\n"
            "lat_count 4\nlat_sum 10\nlat_min 1\nlat_max 4\nlat_avg 2.5\n"
            "lat_p50 2.5\nlat_p90 3.7\nlat_p95 3.8499999999999996\nlat_p99 3.9699999999999998\n\n");
}

// Finite numbers print in plain decimal without an exponent, however large or small, and negative
// zero keeps its sign.
TEST(MetricsRegistry, NumberFormsInTheExport) {
  struct Row {
    double value;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (Row row : {Row{1e21, "1000000000000000000000"}, Row{1.5e-7, "0.00000015"}, Row{-0.0, "-0"},
                  Row{-2.5, "-2.5"}, Row{inf, "inf"}, Row{-inf, "-inf"},
                  Row{std::numeric_limits<double>::quiet_NaN(), "NaN"}}) {
    SCOPED_TRACE(row.text);
    MetricsRegistry r;
    auto m = make("g", MetricType::Gauge, "h");
    ASSERT_TRUE(m->record(row.value));
    ASSERT_TRUE(r.register_metric(m));
    EXPECT_EQ(r.export_prometheus(), std::string("# HELP g h\n# TYPE g Gauge\ng ") + row.text + "\n\n");
  }
}

// The values 1, 2, 6 tell the average apart from its neighbours: the average is 3, while the last
// value is 6, the sum 9 and the median 2.
TEST(MetricsRegistry, GaugeAndSummaryShowTheAverage) {
  MetricsRegistry r;
  auto g = make("g", MetricType::Gauge, "x");
  auto s = make("s", MetricType::Summary, "x");
  for (double v : {1, 2, 6}) {
    ASSERT_TRUE(g->record(v));
    ASSERT_TRUE(s->record(v));
  }
  ASSERT_TRUE(r.register_metric(g));
  ASSERT_TRUE(r.register_metric(s));
  const std::string text = r.export_prometheus();
  EXPECT_NE(text.find("# TYPE g Gauge\ng 3\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# TYPE s Summary\ns 3\n\n"), std::string::npos) << text;
}

TEST(MetricsRegistry, RegisteringANameAgainReplacesTheMetric) {
  MetricsRegistry r;
  auto first = make("jobs", MetricType::Counter, "first");
  auto second = make("jobs", MetricType::Gauge, "second");
  ASSERT_TRUE(first->record(1));
  ASSERT_TRUE(second->record(8));
  ASSERT_TRUE(second->record(10));
  ASSERT_TRUE(r.register_metric(first));
  ASSERT_TRUE(r.register_metric(second));
  EXPECT_EQ(r.get_metric_count(), 1u);
  EXPECT_EQ(r.export_prometheus(), "# HELP jobs second\n# TYPE jobs Gauge\njobs 9\n\n");
  // The value lookup returns the number of observations even for a gauge: two were recorded, so it
  // gives 2 while the export shows their average, (8 + 10) / 2 = 9.
  EXPECT_EQ(r.get_metric_value("jobs"), 2.0);
  // The replaced metric lives on for whoever still holds it.
  EXPECT_EQ(first->get_total_count(), 1u);
  // Registering the very same object again is accepted too and adds no second entry.
  ASSERT_TRUE(r.register_metric(second));
  EXPECT_EQ(r.get_metric_count(), 1u);
}

// Copying a registry copies a handle: a metric registered through b is visible through a. A
// registry built separately is a different one.
TEST(MetricsRegistry, CopiesShareOneMap) {
  MetricsRegistry a;
  MetricsRegistry b = a;
  ASSERT_TRUE(b.register_metric(make("x", MetricType::Counter)));
  EXPECT_EQ(a.get_metric_count(), 1u);
  EXPECT_TRUE(a.same_registry(b));
  EXPECT_FALSE(a.same_registry(MetricsRegistry()));
}

// No particular order is required, only that names and export agree. The expected text is
// therefore built from the returned names, with no registration between the two calls.
TEST(MetricsRegistry, NamesFollowTheExportOrder) {
  MetricsRegistry r;
  for (const char* n : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(r.register_metric(make(n, MetricType::Counter)));
  std::string expected;
  for (const auto& n : r.get_all_metric_names()) expected += "# HELP " + n + " \n# TYPE " + n + " Counter\n" + n + " 0\n\n";
  EXPECT_EQ(r.export_prometheus(), expected);
}

// A raw line break would end the HELP line and leave the rest to be read as a line of its own.
// Backslashes are doubled so that a literal backslash followed by n stays distinct from an escaped
// break.
TEST(MetricsRegistry, HelpTextLineBreaksAndBackslashesAreEscaped) {
  MetricsRegistry r;
  ASSERT_TRUE(r.register_metric(make("c", MetricType::Counter, "two\nlines \\ here")));
  EXPECT_EQ(r.export_prometheus(), "# HELP c two\\nlines \\\\ here\n# TYPE c Counter\nc 0\n\n");
}

TEST(MetricsRegistry, NamesTheExportCannotCarryAreRefused) {
  MetricsRegistry r;
  const struct {
    const char* name;
    // The name as the error message shows it: in quotes, with line breaks escaped and the UTF-8
    // bytes left as they are.
    const char* quoted;
  } bad[] = {{"", "\"\""}, {"a\nb 1\n# TYPE x counter", "\"a\\nb 1\\n# TYPE x counter\""},
             {"9lives", "\"9lives\""}, {"http.requests", "\"http.requests\""}, {"a b", "\"a b\""},
             {"caf\xc3\xa9", "\"caf\xc3\xa9\""}};
  for (const auto& c : bad) {
    auto reg = r.register_metric(make(c.name, MetricType::Counter));
    ASSERT_FALSE(reg) << c.name;
    EXPECT_EQ(reg.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(reg.error().message(), std::string("Invalid input: Invalid metric name: ") + c.quoted +
                                         " (names match [a-zA-Z_:][a-zA-Z0-9_:]*)");
  }
  // A refused name leaves nothing behind in the registry.
  EXPECT_EQ(r.get_metric_count(), 0u);
  for (const char* good : {"_", ":", "a", "http_requests_total", "ns:sub_1", "A9"})
    EXPECT_TRUE(r.register_metric(make(good, MetricType::Counter))) << good;
}

TEST(MetricsRegistry, PoisonedRegistryLock) {
  MetricsRegistry r;
  ASSERT_TRUE(r.register_metric(make("x", MetricType::Counter)));
  // One metric is already stored, so the zero count and empty results below come from the poisoned
  // lock, not from an empty registry. Registering reports an error, while the readers fall back to
  // empty values and the export to a single comment line.
  r.lock().poison();
  auto reg = r.register_metric(make("y", MetricType::Counter));
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().message(), "Invalid state: Lock error: Lock poisoned during acquisition: metrics registry");
  EXPECT_EQ(r.get_metric_count(), 0u);
  EXPECT_TRUE(r.get_all_metric_names().empty());
  EXPECT_EQ(r.get_metric_value("x"), std::nullopt);
  EXPECT_EQ(r.export_prometheus(), "# Error: Failed to acquire metrics registry lock");
  EXPECT_EQ(r.export_prometheus().size(), 48u);
}

TEST(MetricsRegistry, PoisonedMetricLocksGiveZerosForThatMetricOnly) {
  MetricsRegistry r;
  auto hist = make("h", MetricType::Histogram, "x");
  auto counter = make("c", MetricType::Counter, "x");
  auto fine = make("g", MetricType::Gauge, "x");
  for (auto& m : {hist, counter, fine}) {
    ASSERT_TRUE(m->record(5));
    ASSERT_TRUE(r.register_metric(m));
  }
  // Each metric recorded 5 beforehand, so without poisoning the histogram would show a count of 1
  // and a sum of 5, and the counter 1. Zeros can then only come from the failed locks.
  hist->window_lock().poison();
  counter->count_lock().poison();
  const std::string text = r.export_prometheus();
  EXPECT_NE(text.find("h_count 0\nh_sum 0\nh_min 0\nh_max 0\nh_avg 0\nh_p50 0\nh_p90 0\nh_p95 0\nh_p99 0\n"),
            std::string::npos)
      << text;
  // The leading line break ties the match to the start of a line.
  EXPECT_NE(text.find("\nc 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ng 5\n"), std::string::npos) << text;
}

TEST(MetricsRegistry, RecordingWhileExportingFromOtherThreads) {
  MetricsRegistry r;
  auto m = make("busy", MetricType::Histogram, "x");
  ASSERT_TRUE(r.register_metric(m));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // A failed assertion here leaves only this thread's lambda; the other threads and the test
      // body carry on.
      for (int i = 0; i < 2000; ++i) ASSERT_TRUE(m->record(i));
    });
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(r.export_prometheus().empty());
  // All threads must finish before the exact totals are read: 4 threads times 2000 records is
  // 8000, and exporting meanwhile must lose none.
  for (auto& t : threads) t.join();
  EXPECT_EQ(r.get_metric_value("busy"), 8000.0);
  EXPECT_NE(r.export_prometheus().find("busy_count 8000\n"), std::string::npos);
}

// The export must be readable by the Prometheus text parser. promtool exits 1
// on a parse error and 3 on lint findings (naming advice), which are not errors.
TEST(MetricsRegistry, ExportParsesWithPromtool) {
  const std::string promtool = "/usr/bin/promtool";
  if (access(promtool.c_str(), X_OK) != 0) {
    // A missing tool fails the test in CI, where a skip could go unnoticed, and only skips it
    // elsewhere.
    if (::zorv::testing::in_ci()) GTEST_FAIL() << "promtool is not installed";
    GTEST_SKIP() << "promtool is not installed";
  }
  MetricsRegistry r;
  auto counter = make("http_requests_total", MetricType::Counter, "Total requests");
  // Puts the help escaping before a real parser, as the values below do for very large, very
  // small, NaN and infinite numbers.
  auto hist = make("latency_seconds", MetricType::Histogram, "Latency with \\ and\na second line");
  auto empty_hist = make("idle_seconds", MetricType::Histogram);
  auto gauge = make("temperature", MetricType::Gauge, "Odd values");
  auto summary = make("size_bytes", MetricType::Summary, "Sizes");
  for (double v : {0.5, 1.5, 1e21, 1.5e-7}) ASSERT_TRUE(hist->record(v));
  ASSERT_TRUE(gauge->record(std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(summary->record(std::numeric_limits<double>::infinity()));
  ASSERT_TRUE(counter->record(1));
  for (auto& m : {counter, hist, empty_hist, gauge, summary}) ASSERT_TRUE(r.register_metric(m));
  auto negative = make("offset", MetricType::Gauge, "x");
  ASSERT_TRUE(negative->record(-std::numeric_limits<double>::infinity()));
  ASSERT_TRUE(r.register_metric(negative));

  const std::filesystem::path file = std::filesystem::path(ZORV_BINARY_DIR) / "observability_export.prom";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool opens the file.
  std::ofstream(file, std::ios::binary) << r.export_prometheus();
  const CommandResult res = run_command({promtool, "check", "metrics"}, file.string());
  // An exit code of -1, meaning the tool did not run or was killed, fails here too. These checks
  // do not stop the test, so the file is still removed after a failure.
  EXPECT_TRUE(res.exit_code == 0 || res.exit_code == 3) << res.exit_code << "\n" << res.output;
  EXPECT_EQ(res.output.find("error while linting"), std::string::npos) << res.output;
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace zorv::observability
