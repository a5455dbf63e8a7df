/*
 * Checks the tracer's sampling, span nesting, export, retention and behaviour under poisoned
 * locks. start_trace() opens a root span and makes it the thread's current context,
 * start_span_from_context() nests a child under that context, and end_span() moves the span to the
 * finished ones and puts the parent back as current. Only finished spans appear in an export. The
 * context belongs to the thread and not to a tracer, so it outlasts the tracer that set it, and
 * tests that depend on it use a fixture that clears it first.
 */
#include "zorv/observability/tracing/tracer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "zorv/util/clock.h"

namespace zorv::observability {
namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

// Dereferences the result unchecked, so it is only for rates that create() accepts. A test of a
// refused rate has to call create() itself.
std::shared_ptr<Tracer> tracer_with(double rate) { return *Tracer::create(rate); }

// Expects 36 characters with dashes at 8, 13, 18 and 23 and lower-case hex digits elsewhere.
// Position 14 holds the version digit 4 and position 19 the variant, one of 8, 9, a or b. The
// length check comes first because the fixed positions rely on it.
bool is_uuid_v4(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// The ended spans of one trace, from the export.
std::vector<Span> ended(const Tracer& t, const std::string& trace_id) {
  // A trace with only open spans is exported with an empty list, so an empty result alone is no
  // failure; only an unknown trace id is.
  for (auto& tr : t.export_traces())
    if (tr.trace_id == trace_id) return tr.spans;
  ADD_FAILURE() << "trace " << trace_id << " not exported";
  return {};
}

// Each test starts on a thread with no context of an earlier test.
struct TracerTest : ::testing::Test {
  // Ending a root span leaves a context that is present but empty, which is why the tests compare
  // with SpanContext{}. A thread that never had a span has no context at all. A failed assertion
  // here keeps the test body from running.
  void SetUp() override {
    auto t = tracer_with(1.0);
    ASSERT_TRUE(t->start_trace("reset"));
    ASSERT_TRUE(t->end_span(*current_span_context()->span_id, "Ok"));
    ASSERT_EQ(current_span_context(), SpanContext{});
  }
};

TEST(Tracer, SamplingRateIsClampedAndNaNRefused) {
  EXPECT_EQ(tracer_with(1.5)->sampling_rate(), 1.0);
  EXPECT_EQ(tracer_with(-0.2)->sampling_rate(), 0.0);
  EXPECT_EQ(tracer_with(0.25)->sampling_rate(), 0.25);
  // NaN compares false with both limits, so clamping could not bring it into range; it is refused
  // as invalid input instead.
  auto nan = Tracer::create(std::numeric_limits<double>::quiet_NaN());
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(nan.error().text(), "Tracing sampling rate must be a number");
}

// The out-of-range rates are clamped to 1 and 0, which makes sampling certain either way. No trace
// is ended, so all 100 stay counted, while a trace that is not sampled leaves neither a trace nor
// a span behind.
TEST(Tracer, RateOneSamplesEveryTraceRateZeroNone) {
  auto all = tracer_with(1.5);
  auto none = tracer_with(-0.2);
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(all->start_trace("t"));
    EXPECT_FALSE(none->start_trace("t"));
  }
  EXPECT_EQ(all->active_trace_count(), 100u);
  EXPECT_EQ(none->active_trace_count(), 0u);
  EXPECT_EQ(none->active_span_count(), 0u);
}

// Only the extremes are ruled out, so the random draw does not make the test flaky: 2000
// independent draws at one half come out all alike with a chance of about 2^-1999.
TEST(Tracer, PartialRateSamplesSome) {
  auto half = tracer_with(0.5);
  int sampled = 0;
  for (int i = 0; i < 2000; ++i) sampled += half->start_trace("t") ? 1 : 0;
  EXPECT_GT(sampled, 0);
  EXPECT_LT(sampled, 2000);
}

TEST_F(TracerTest, TraceIdsAreDistinctVersion4Uuids) {
  auto t = tracer_with(1.0);
  const std::string a = *t->start_trace("a");
  // Starting a trace while another is open does not nest it: it gets an id of its own and becomes
  // the current context.
  const std::string b = *t->start_trace("b");
  EXPECT_TRUE(is_uuid_v4(a)) << a;
  EXPECT_TRUE(is_uuid_v4(b)) << b;
  EXPECT_NE(a, b);
  EXPECT_TRUE(is_uuid_v4(*current_span_context()->span_id));
}

TEST_F(TracerTest, StartTraceCreatesARootServerSpan) {
  auto t = tracer_with(1.0);
  const std::string trace = *t->start_trace("root");
  EXPECT_EQ(t->active_span_count(), 1u);
  EXPECT_EQ(t->active_trace_count(), 1u);
  const std::string root = *current_span_context()->span_id;
  EXPECT_EQ(current_span_context()->trace_id, trace);
  // An unrecognised status text is accepted and exported as Unset.
  ASSERT_TRUE(t->end_span(root, "whatever"));
  const auto spans = ended(*t, trace);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].kind, SpanKind::Server);
  EXPECT_EQ(spans[0].name, "root");
  EXPECT_FALSE(spans[0].parent_span_id);
  EXPECT_EQ(spans[0].status.text(), "Unset");
}

// The fixture leaves a context that names no trace, so there is nothing to attach a child to and
// no span is created.
TEST_F(TracerTest, SpanFromContextWithoutTraceGivesNothing) {
  auto t = tracer_with(1.0);
  EXPECT_EQ(t->start_span_from_context("child", "Client"), std::nullopt);
  EXPECT_EQ(t->active_span_count(), 0u);
}

TEST_F(TracerTest, KindParsingIsExact) {
  struct Row {
    const char* text;
    SpanKind kind;
  };
  auto t = tracer_with(1.0);
  const std::string trace = *t->start_trace("root");
  const std::string root = *current_span_context()->span_id;
  // The match is case-sensitive, and unknown or empty text falls back to Internal without an
  // error.
  for (Row row : {Row{"Server", SpanKind::Server}, Row{"Client", SpanKind::Client},
                  Row{"Producer", SpanKind::Producer}, Row{"Consumer", SpanKind::Consumer},
                  Row{"server", SpanKind::Internal}, Row{"", SpanKind::Internal},
                  Row{"Internal", SpanKind::Internal}}) {
    SCOPED_TRACE(row.text);
    const std::string id = *t->start_span_from_context("s", row.text);
    ASSERT_TRUE(t->end_span(id, "Ok"));
    // Spans are exported in the order they ended, so the last one belongs to this row.
    EXPECT_EQ(ended(*t, trace).back().kind, row.kind);
    EXPECT_EQ(current_span_context()->span_id, root);
  }
}

// Walks down root, child and grandchild and back up, with each end making the parent current
// again. The sibling, opened after the child has ended, therefore hangs under the root. The export
// follows the order of ending: grandchild, child, sibling.
TEST_F(TracerTest, ContextChainAndRestoreOnEnd) {
  auto t = tracer_with(1.0);
  const std::string trace = *t->start_trace("root");
  const std::string root = *current_span_context()->span_id;
  const std::string child = *t->start_span_from_context("child", "Internal");
  const std::string grandchild = *t->start_span_from_context("grandchild", "Internal");
  EXPECT_EQ(current_span_context(), (SpanContext{trace, grandchild}));

  ASSERT_TRUE(t->end_span(grandchild, "Ok"));
  EXPECT_EQ(current_span_context(), (SpanContext{trace, child}));
  ASSERT_TRUE(t->end_span(child, "Ok"));
  EXPECT_EQ(current_span_context(), (SpanContext{trace, root}));

  const std::string sibling = *t->start_span_from_context("sibling", "Internal");
  ASSERT_TRUE(t->end_span(sibling, "Ok"));
  const auto spans = ended(*t, trace);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].parent_span_id, child);
  EXPECT_EQ(spans[1].parent_span_id, root);
  EXPECT_EQ(spans[2].parent_span_id, root);

  ASSERT_TRUE(t->end_span(root, "Ok"));
  EXPECT_EQ(current_span_context(), SpanContext{});
  // With the root ended the context is empty, so a late child has nothing to join.
  EXPECT_EQ(t->start_span_from_context("late", "Internal"), std::nullopt);
}

TEST_F(TracerTest, EndingASpanWhoseParentEndedLeavesTheContext) {
  auto t = tracer_with(1.0);
  const std::string trace = *t->start_trace("root");
  const std::string root = *current_span_context()->span_id;
  const std::string child = *t->start_span_from_context("child", "Internal");
  // The root has no parent, so ending it empties the context even though the context named the
  // child, which is still open.
  ASSERT_TRUE(t->end_span(root, "Ok"));
  EXPECT_EQ(current_span_context(), SpanContext{});
  // The child can still be ended, but its parent is no longer active, so the context is not
  // pointed back at the ended root.
  ASSERT_TRUE(t->end_span(child, "Ok"));
  EXPECT_EQ(current_span_context(), SpanContext{});
}

// Ending a span is tolerant: an unknown id and a second end both report success. Neither moves the
// context or exports the span twice.
TEST_F(TracerTest, UnknownOrRepeatedEndChangesNothing) {
  auto t = tracer_with(1.0);
  const std::string trace = *t->start_trace("root");
  const std::string child = *t->start_span_from_context("child", "Internal");
  const SpanContext before = *current_span_context();
  EXPECT_TRUE(t->end_span("no-such-span", "Ok"));
  EXPECT_EQ(*current_span_context(), before);
  EXPECT_EQ(t->active_span_count(), 2u);
  ASSERT_TRUE(t->end_span(child, "Ok"));
  ASSERT_TRUE(t->end_span(child, "Ok"));
  EXPECT_EQ(ended(*t, trace).size(), 1u);
  EXPECT_EQ(t->active_trace_count(), 1u);
}

TEST_F(TracerTest, StatusParsing) {
  struct Row {
    const char* given;
    const char* exported;
  };
  auto t = tracer_with(1.0);
  const std::string trace = *t->start_trace("root");
  // Only the exact texts Ok and Error are recognised. Error carries a fixed message, since
  // end_span() receives no text of its own to put there; anything else becomes Unset.
  for (Row row : {Row{"Ok", "Ok"}, Row{"Error", "Error(\"Python error\")"}, Row{"error", "Unset"},
                  Row{"OK", "Unset"}, Row{"", "Unset"}}) {
    SCOPED_TRACE(row.given);
    const std::string id = *t->start_span_from_context("s", "Internal");
    ASSERT_TRUE(t->end_span(id, row.given));
    EXPECT_EQ(ended(*t, trace).back().status.text(), row.exported);
  }
  EXPECT_EQ(std::string("Error(\"Python error\")").size(), 21u);
}

TEST_F(TracerTest, AttributesAndEvents) {
  // The tracer reads this clock while the test moves it on, so the clock must outlive the tracer
  // and is declared first.
  util::ManualClock clock{system_clock::time_point(microseconds(1'767'225'600'123'456))};
  auto t = *Tracer::create(1.0, clock);
  const std::string trace = *t->start_trace("root");
  const std::string span = *t->start_span_from_context("work", "Client");
  // Setting a key again replaces its value, while events with the same name are all kept, in the
  // order added.
  ASSERT_TRUE(t->span_set_attribute(span, "k", "first"));
  ASSERT_TRUE(t->span_set_attribute(span, "k", "second"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t->span_add_event(span, "e", {{"n", std::to_string(i)}}));
  clock.advance(microseconds(250));
  ASSERT_TRUE(t->end_span(span, "Ok"));
  const Span s = ended(*t, trace).at(0);
  EXPECT_EQ(s.attributes, (Attributes{{"k", "second"}}));
  ASSERT_EQ(s.events.size(), 3u);
  EXPECT_EQ(s.events[2].attributes, (Attributes{{"n", "2"}}));
  // Times are whole microseconds since the epoch. The clock moves on 250 between start and end, so
  // the last digits go from 123'456 to 123'706.
  EXPECT_EQ(s.start_time, 1'767'225'600'123'456u);
  EXPECT_EQ(s.events[0].timestamp, 1'767'225'600'123'456u);
  EXPECT_EQ(s.end_time, 1'767'225'600'123'706u);

  // An ended span can no longer be changed. Unlike end_span(), these calls report an unknown id as
  // an error.
  auto attr = t->span_set_attribute(span, "k", "v");
  ASSERT_FALSE(attr);
  EXPECT_EQ(attr.error().kind(), ErrorKind::Other);
  EXPECT_EQ(attr.error().message(), "Span not found");
  auto event = t->span_add_event("never-started", "e", {});
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error().message(), "Span not found");
}

// The context is per thread, and end_span() updates that of the thread calling it. The new thread
// starts with none and is given the root as current when it ends the child.
TEST_F(TracerTest, SpanEndedOnAnotherThreadUpdatesThatThreadsContext) {
  auto t = tracer_with(1.0);
  const std::string trace = *t->start_trace("root");
  const std::string root = *current_span_context()->span_id;
  const std::string child = *t->start_span_from_context("child", "Internal");
  std::optional<SpanContext> other_before, other_after;
  // The join comes before the captured values are read, so the two threads never touch them at
  // once. A failed assertion inside leaves only the lambda.
  std::thread([&] {
    other_before = current_span_context();
    ASSERT_TRUE(t->end_span(child, "Ok"));
    other_after = current_span_context();
  }).join();
  EXPECT_EQ(other_before, std::nullopt);
  EXPECT_EQ(other_after, (SpanContext{trace, root}));
  // This thread's context still names the ended child.
  EXPECT_EQ(current_span_context(), (SpanContext{trace, child}));
  EXPECT_EQ(ended(*t, trace).size(), 1u);
}

TEST_F(TracerTest, ContextIsSharedAcrossTracersButTracesAreNot) {
  auto a = tracer_with(1.0);
  auto b = tracer_with(1.0);
  ASSERT_TRUE(a->start_trace("root"));
  // The shared context names a trace that this tracer does not hold, so it refuses to add a span,
  // while the tracer that started the trace accepts one.
  EXPECT_EQ(b->start_span_from_context("x", "Internal"), std::nullopt);
  EXPECT_TRUE(a->start_span_from_context("x", "Internal"));
}

TEST_F(TracerTest, ExportOrderAndFields) {
  auto t = tracer_with(1.0);
  EXPECT_TRUE(t->export_traces().empty());
  const std::string trace = *t->start_trace("root");
  const std::string root = *current_span_context()->span_id;
  // A trace is exported as soon as it has started, with no spans until one ends.
  auto exported = t->export_traces();
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0].trace_id, trace);
  EXPECT_TRUE(exported[0].spans.empty());

  const std::string child = *t->start_span_from_context("child", "Producer");
  ASSERT_TRUE(t->end_span(child, "Error"));
  ASSERT_TRUE(t->end_span(root, "Ok"));
  const auto spans = ended(*t, trace);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].span_id, child);
  EXPECT_EQ(spans[0].trace_id, trace);
  EXPECT_EQ(spans[0].parent_span_id, root);
  EXPECT_EQ(span_kind_name(spans[0].kind), "Producer");
  EXPECT_EQ(spans[0].status.text(), "Error(\"Python error\")");
  EXPECT_TRUE(spans[0].end_time);
  // Both times may fall in the same microsecond, so equality is allowed.
  EXPECT_GE(*spans[0].end_time, spans[0].start_time);
  EXPECT_EQ(spans[1].span_id, root);
  EXPECT_FALSE(spans[1].parent_span_id);
  EXPECT_EQ(span_kind_name(spans[1].kind), "Server");

  // Read-only: a second export is the same, the counts are unchanged.
  const auto again = t->export_traces();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].spans.size(), 2u);
  // A trace counts as long as the tracer holds it, so this one is still counted although its last
  // span has ended.
  EXPECT_EQ(t->active_trace_count(), 1u);
  EXPECT_EQ(t->active_span_count(), 0u);
}

// Finished traces were kept for the tracer's lifetime (gigabytes under load).
TEST_F(TracerTest, KeepsTheNewestFinishedSpansUpToItsBound) {
  // The bound of 3 covers the finished spans of all traces together, not of each trace.
  auto t = *Tracer::create(1.0, util::system_clock_source(), 3);
  EXPECT_EQ(Tracer::kDefaultMaxFinishedSpans, 100000u);
  // A long trace whose root stays open: its oldest children go first.
  const std::string open_trace = *t->start_trace("open");
  std::vector<std::string> children;
  for (int i = 0; i < 4; ++i) {
    children.push_back(*t->start_span_from_context("child", "Internal"));
    ASSERT_TRUE(t->end_span(children.back(), "Ok"));
  }
  // Four children ended under a bound of three, so the first was dropped and children 1 to 3
  // remain.
  auto kept = ended(*t, open_trace);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].span_id, children[1]);
  EXPECT_EQ(kept[2].span_id, children[3]);
  // Each ended child made the root current again, so this ends the root. It becomes the newest
  // finished span and pushes out children[1].
  ASSERT_TRUE(t->end_span(*current_span_context()->span_id, "Ok"));

  // Whole traces after it push it out; a trace leaves with its last span.
  std::vector<std::string> done;
  for (int i = 0; i < 3; ++i) {
    done.push_back(*t->start_trace("short"));
    ASSERT_TRUE(t->end_span(*current_span_context()->span_id, "Ok"));
  }
  // The three short roots have replaced the last three spans of the first trace. That trace has no
  // open span either, so it is gone from the export.
  auto exported = t->export_traces();
  std::vector<std::string> ids;
  for (const auto& tr : exported) {
    ids.push_back(tr.trace_id);
    EXPECT_EQ(tr.spans.size(), 1u);
  }
  // Both lists are sorted so that the check does not depend on the order in which traces are
  // exported.
  std::sort(ids.begin(), ids.end());
  std::sort(done.begin(), done.end());
  EXPECT_EQ(ids, done);
  EXPECT_EQ(t->active_trace_count(), 3u);
  // A trace that is still open keeps its place with no ended spans left.
  const std::string still_open = *t->start_trace("still open");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(t->end_span(*t->start_span_from_context("c", "Internal"), "Ok"));
  }
  // These three spans fill the bound and push out the three short traces, which leaves only the
  // open trace to be counted.
  EXPECT_EQ(ended(*t, still_open).size(), 3u);
  EXPECT_EQ(t->active_trace_count(), 1u);
  ASSERT_TRUE(t->end_span(*current_span_context()->span_id, "Ok"));
}

TEST_F(TracerTest, PoisonedActiveSpansLock) {
  auto t = tracer_with(1.0);
  ASSERT_TRUE(t->start_trace("root"));
  const std::string root = *current_span_context()->span_id;
  const SpanContext before = *current_span_context();
  // From here the active spans cannot be read. Starting spans yields nothing and the span count
  // reads 0, but the trace count still works because the trace map has a lock of its own.
  t->active_spans_lock().poison();
  EXPECT_EQ(t->start_trace("other"), std::nullopt);
  EXPECT_EQ(t->start_span_from_context("x", "Internal"), std::nullopt);
  // A failed start must not leave the context naming a span that was never stored.
  EXPECT_EQ(*current_span_context(), before);
  EXPECT_EQ(t->active_span_count(), 0u);
  EXPECT_EQ(t->active_trace_count(), 1u);
  struct Row {
    Status status;
    const char* context;
  };
  // Starting reports the failure as no value, whereas these calls return an error whose last part
  // tells which operation met the lock. Setting an attribute and adding an event share one such
  // text.
  for (Row row : {Row{t->end_span(root, "Ok"), "active spans for end span"},
                  Row{t->span_set_attribute(root, "k", "v"), "active spans for span_mut"},
                  Row{t->span_add_event(root, "e", {}), "active spans for span_mut"}}) {
    ASSERT_FALSE(row.status);
    EXPECT_EQ(row.status.error().kind(), ErrorKind::InvalidState);
    EXPECT_EQ(row.status.error().message(),
              std::string("Invalid state: Lock error: Lock poisoned during acquisition: ") + row.context);
  }
}

TEST_F(TracerTest, PoisonedTraceMapLock) {
  auto t = tracer_with(1.0);
  ASSERT_TRUE(t->start_trace("root"));
  const std::string root = *current_span_context()->span_id;
  // This lock guards the trace map, so export and the trace count come back empty, while the
  // active spans stay readable.
  t->spans_lock().poison();
  EXPECT_TRUE(t->export_traces().empty());
  EXPECT_EQ(t->active_trace_count(), 0u);
  EXPECT_EQ(t->start_span_from_context("x", "Internal"), std::nullopt);
  // start_trace leaves its root span active when the trace map is unusable.
  EXPECT_EQ(t->start_trace("other"), std::nullopt);
  // The two are the first root and the root of the failed "other" trace.
  EXPECT_EQ(t->active_span_count(), 2u);
  auto r = t->end_span(root, "Ok");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Invalid state: Lock error: Lock poisoned during acquisition: spans for end span");
  // end_span() takes the span out of the active ones before it reaches the trace map, so the count
  // drops from 2 to 1 although the call fails.
  EXPECT_EQ(t->active_span_count(), 1u);
}

}  // namespace
}  // namespace zorv::observability
