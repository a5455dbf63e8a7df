// observability/tracing/ — the tracer: sampled traces, spans and their export.
// Start reading at tracer.h.
//
// The in-process tracer: sampled traces, spans and their export.
//
// A `Tracer` keeps every started-and-not-ended span in `active_spans` and, per
// trace id, the list of ended spans in the order they ended (the trace map).
// Each map has its own poisonable `RwLock`; only starting a span from the
// context holds both (trace map read, then active spans write). The trace map
// keeps the newest `max_finished_spans` ended spans (100,000 by default):
// past that the oldest is dropped, and a trace whose root has ended leaves
// the map with its last kept span.
//
// The current span context is per thread and shared by every tracer of the
// process. Ids are random version-4 UUIDs from the OS random source; the
// sampling draw uses the calling thread's generator. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/base/lock.h"

namespace zorv::util {
class Clock;
}

namespace zorv::observability {

enum class SpanKind : std::uint8_t { Server, Client, Producer, Consumer, Internal };

// "Server", "Client", "Producer", "Consumer" or "Internal".
std::string_view span_kind_name(SpanKind kind) noexcept;
// The exact names "Server", "Client", "Producer", "Consumer"; anything else is Internal.
SpanKind parse_span_kind(std::string_view text) noexcept;

struct SpanStatus {
  enum class Code : std::uint8_t { Ok, Error, Unset };
  Code code = Code::Unset;
  std::string message;  // only for Error

  // "Ok" -> Ok; "Error" -> Error("Python error"); anything else -> Unset.
  static SpanStatus parse(std::string_view text);
  // "Ok", "Unset" or `Error("message")`.
  std::string text() const;
  friend bool operator==(const SpanStatus&, const SpanStatus&) = default;
};

using Attributes = std::unordered_map<std::string, std::string>;

struct SpanEvent {
  std::string name;
  std::uint64_t timestamp = 0;  // microseconds since the Unix epoch
  Attributes attributes;
};

struct Span {
  std::string trace_id;
  std::string span_id;
  std::optional<std::string> parent_span_id;
  std::string name;
  SpanKind kind = SpanKind::Internal;
  std::uint64_t start_time = 0;  // microseconds since the Unix epoch
  std::optional<std::uint64_t> end_time;
  Attributes attributes;
  std::vector<SpanEvent> events;
  SpanStatus status;
};

// The calling thread's current span context; the empty context holds neither id.
struct SpanContext {
  std::optional<std::string> trace_id;
  std::optional<std::string> span_id;
  friend bool operator==(const SpanContext&, const SpanContext&) = default;
};

// The calling thread's context: nothing before the thread's first trace.
const std::optional<SpanContext>& current_span_context() noexcept;

// One trace of the export: its id and its ended spans in the order they ended.
struct ExportedTrace {
  std::string trace_id;
  std::vector<Span> spans;
};

class Tracer {
 public:
  // A tracer sampling the given fraction of traces, clamped to [0, 1]. A rate
  // that is not a number is refused with InvalidInput
  // "Tracing sampling rate must be a number". `clock` (system clock by
  // default) must outlive the tracer.
  // `max_finished_spans` bounds the ended spans kept for export (at least 1).
  static constexpr std::size_t kDefaultMaxFinishedSpans = 100'000;
  static Result<std::shared_ptr<Tracer>> create(double sampling_rate);
  static Result<std::shared_ptr<Tracer>> create(double sampling_rate, const util::Clock& clock,
                                                std::size_t max_finished_spans = kDefaultMaxFinishedSpans);

  double sampling_rate() const noexcept { return rate_; }

  // Starts a trace with a root span of kind Server and makes it the thread's
  // context. Returns the trace id, or nothing when not sampled or a lock is
  // poisoned (then the context is unchanged).
  std::optional<std::string> start_trace(std::string_view name);

  // Starts a child of the thread's current span in the same trace and makes it
  // current. Returns its id, or nothing when the thread has no trace context,
  // the trace is not this tracer's, or a lock is poisoned.
  std::optional<std::string> start_span_from_context(std::string_view name, std::string_view kind);

  // Ends an active span with the parsed status and records it in its trace;
  // the thread's context moves to the active parent or becomes empty for a
  // root. An unknown id changes nothing and succeeds. A poisoned lock fails
  // with InvalidState "Lock error: …".
  Status end_span(std::string_view span_id, std::string_view status);

  // Sets one attribute of an active span. Fails with Other "Span not found"
  // for an id that is not active, InvalidState "Lock error: …" when poisoned.
  Status span_set_attribute(std::string_view span_id, std::string key, std::string value);
  // Appends an event stamped now to an active span; failures as above.
  Status span_add_event(std::string_view span_id, std::string name, Attributes attributes);

  // Number of active spans; 0 when poisoned.
  std::uint64_t active_span_count() const;
  // Number of traces in the trace map (started, and not yet dropped with
  // their last kept span); 0 when poisoned.
  std::uint64_t active_trace_count() const;

  // A copy of the trace map (order of traces unspecified): the kept spans
  // only; empty when poisoned.
  std::vector<ExportedTrace> export_traces() const;

  // The two locks, so tests can poison them.
  RwLock& active_spans_lock() noexcept { return active_lock_; }
  RwLock& spans_lock() noexcept { return spans_lock_; }

 private:
  Tracer(double rate, const util::Clock& clock, std::size_t max_finished)
      : rate_(rate), clock_(&clock), max_finished_(max_finished) {}
  bool sampled() const;
  std::uint64_t now_micros() const;
  Span new_span(std::string trace_id, std::optional<std::string> parent, std::string_view name,
                SpanKind kind) const;

  double rate_;
  const util::Clock* clock_;
  mutable RwLock active_lock_;
  std::unordered_map<std::string, Span> active_spans_;
  struct TraceRecord {
    std::deque<Span> spans;  // ended, oldest first
    bool root_ended = false;
  };
  void drop_oldest_finished_locked();

  std::size_t max_finished_;
  mutable RwLock spans_lock_;
  std::unordered_map<std::string, TraceRecord> spans_;
  std::deque<std::string> finished_;  // trace id of each kept ended span, oldest first
};

}  // namespace zorv::observability
