/*
 * Records sampled traces in memory and tracks the current span of each thread. start_trace stores
 * a root span and an empty trace record, then sets the thread's context; start_span_from_context
 * reads that context to find the trace and parent. end_span moves the span from the active map to
 * its trace record, trims the oldest ended spans past the limit, and hands the context back to the
 * parent. export_traces copies the records.
 */
#include "zorv/observability/tracing/tracer.h"

#include <algorithm>
#include <cmath>

#include "zorv/util/clock.h"
#include "zorv/base/debug_text.h"
#include "zorv/util/random.h"
#include "zorv/util/uuid.h"

namespace zorv::observability {

namespace {

// Has two empty forms: nullopt before the thread's first trace, and a SpanContext without ids
// after a root ends. Code that needs a trace must test for both.
thread_local std::optional<SpanContext> t_context;

void set_context(std::string trace_id, std::optional<std::string> span_id) {
  t_context = SpanContext{std::move(trace_id), std::move(span_id)};
}

}  // namespace

const std::optional<SpanContext>& current_span_context() noexcept { return t_context; }

std::string_view span_kind_name(SpanKind kind) noexcept {
  switch (kind) {
    case SpanKind::Server: return "Server";
    case SpanKind::Client: return "Client";
    case SpanKind::Producer: return "Producer";
    case SpanKind::Consumer: return "Consumer";
    case SpanKind::Internal: return "Internal";
  }
  // Reached when kind holds a value outside the enumerators, which a cast can produce.
  return "Internal";
}

SpanKind parse_span_kind(std::string_view text) noexcept {
  if (text == "Server") return SpanKind::Server;
  if (text == "Client") return SpanKind::Client;
  if (text == "Producer") return SpanKind::Producer;
  if (text == "Consumer") return SpanKind::Consumer;
  return SpanKind::Internal;
}

SpanStatus SpanStatus::parse(std::string_view text) {
  if (text == "Ok") return {Code::Ok, {}};
  if (text == "Error") return {Code::Error, "Python error"};
  return {Code::Unset, {}};
}

std::string SpanStatus::text() const {
  switch (code) {
    case Code::Ok: return "Ok";
    case Code::Unset: return "Unset";
    case Code::Error: return "Error(" + debug_quote(message) + ")";
  }
  return "Unset";
}

Result<std::shared_ptr<Tracer>> Tracer::create(double sampling_rate) {
  return create(sampling_rate, util::system_clock_source());
}

Result<std::shared_ptr<Tracer>> Tracer::create(double sampling_rate, const util::Clock& clock,
                                              std::size_t max_finished_spans) {
  // A NaN rate would silently sample nothing; refuse it like any unusable rate.
  if (std::isnan(sampling_rate)) return fail(Error::invalid_input("Tracing sampling rate must be a number"));
  double rate = std::clamp(sampling_rate, 0.0, 1.0);
  // The constructor is private, so std::make_shared could not call it. With a limit of 0, end_span
  // would drop each span as soon as it was recorded.
  return std::shared_ptr<Tracer>(new Tracer(rate, clock, std::max<std::size_t>(max_finished_spans, 1)));
}

bool Tracer::sampled() const {
  if (rate_ >= 1.0) return true;
  if (rate_ <= 0.0) return false;
  return rate_ > util::random_unit();
}

std::uint64_t Tracer::now_micros() const {
  const std::int64_t us = util::unix_micros(clock_->wall());
  return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

Span Tracer::new_span(std::string trace_id, std::optional<std::string> parent, std::string_view name,
                      SpanKind kind) const {
  Span s;
  s.trace_id = std::move(trace_id);
  s.span_id = util::uuid_v4();
  s.parent_span_id = std::move(parent);
  s.name = std::string(name);
  s.kind = kind;
  s.start_time = now_micros();
  return s;
}

std::optional<std::string> Tracer::start_trace(std::string_view name) {
  if (!sampled()) return std::nullopt;
  std::string trace_id = util::uuid_v4();
  Span root = new_span(trace_id, std::nullopt, name, SpanKind::Server);
  std::string root_id = root.span_id;
  {
    auto guard = write_with_context(active_lock_, "active spans for new trace");
    if (!guard) return std::nullopt;
    active_spans_.insert_or_assign(root_id, std::move(root));
  }
  {
    auto guard = write_with_context(spans_lock_, "spans for new trace");
    if (!guard) return std::nullopt;
    // The record must exist before any span ends, because start_span_from_context refuses a trace
    // id that is not in this map.
    spans_.insert_or_assign(trace_id, TraceRecord{});
  }
  // Set last, so the early returns above leave the thread's context as it was.
  set_context(trace_id, std::move(root_id));
  return trace_id;
}

std::optional<std::string> Tracer::start_span_from_context(std::string_view name, std::string_view kind_text) {
  SpanKind kind = parse_span_kind(kind_text);
  if (!t_context || !t_context->trace_id) return std::nullopt;
  std::string trace_id = *t_context->trace_id;
  std::optional<std::string> parent = t_context->span_id;

  // This guard lives until the function returns, so the trace cannot be dropped between the check
  // and the insertion. Code that needs both locks must take spans_lock_ first, as here, or two
  // threads could deadlock.
  auto traces = read_with_context(spans_lock_, "spans for span check");
  if (!traces || !spans_.contains(trace_id)) return std::nullopt;
  Span span = new_span(trace_id, std::move(parent), name, kind);
  std::string span_id = span.span_id;
  {
    auto active = write_with_context(active_lock_, "active spans for new span");
    if (!active) return std::nullopt;
    active_spans_.insert_or_assign(span_id, std::move(span));
  }
  set_context(std::move(trace_id), span_id);
  return span_id;
}

Status Tracer::end_span(std::string_view span_id, std::string_view status_text) {
  SpanStatus status = SpanStatus::parse(status_text);
  Span span;
  {
    auto guard = write_with_context(active_lock_, "active spans for end span");
    if (!guard) return fail(guard.error().to_error());
    auto it = active_spans_.find(std::string(span_id));
    // The erase below happens under the same write lock, so when two threads end one span, the
    // second finds nothing and the span is recorded once.
    if (it == active_spans_.end()) return {};
    span = std::move(it->second);
    active_spans_.erase(it);
  }
  span.end_time = now_micros();
  span.status = std::move(status);
  // Copied because span is moved into the record below, while both ids are still needed for the
  // context.
  std::string trace_id = span.trace_id;
  std::optional<std::string> parent = span.parent_span_id;
  {
    auto guard = write_with_context(spans_lock_, "spans for end span");
    if (!guard) return fail(guard.error().to_error());
    auto it = spans_.find(trace_id);
    // A child that ends after its root may find the trace already dropped. It is then not
    // recorded, and finished_ gets no entry, which keeps one entry per kept span.
    if (it != spans_.end()) {
      if (!parent) it->second.root_ended = true;
      it->second.spans.push_back(std::move(span));
      finished_.push_back(trace_id);
      while (finished_.size() > max_finished_) drop_oldest_finished_locked();
    }
  }
  if (!parent) {
    t_context = SpanContext{};
    return {};
  }
  // The active lock is taken anew rather than held throughout, so this method never holds both
  // locks. If the parent has already ended, the context is left alone.
  bool parent_active;
  {
    auto guard = read_with_context(active_lock_, "active spans for parent check");
    if (!guard) return fail(guard.error().to_error());
    parent_active = active_spans_.contains(*parent);
  }
  if (parent_active) set_context(std::move(trace_id), std::move(parent));
  return {};
}

Status Tracer::span_set_attribute(std::string_view span_id, std::string key, std::string value) {
  auto guard = write_with_context(active_lock_, "active spans for span_mut");
  if (!guard) return fail(guard.error().to_error());
  auto it = active_spans_.find(std::string(span_id));
  if (it == active_spans_.end()) return fail(Error::other("Span not found"));
  it->second.attributes.insert_or_assign(std::move(key), std::move(value));
  return {};
}

Status Tracer::span_add_event(std::string_view span_id, std::string name, Attributes attributes) {
  // Stamped before waiting for the lock, so contention does not shift the event's time.
  SpanEvent event{std::move(name), now_micros(), std::move(attributes)};
  auto guard = write_with_context(active_lock_, "active spans for span_mut");
  if (!guard) return fail(guard.error().to_error());
  auto it = active_spans_.find(std::string(span_id));
  if (it == active_spans_.end()) return fail(Error::other("Span not found"));
  it->second.events.push_back(std::move(event));
  return {};
}

std::uint64_t Tracer::active_span_count() const {
  auto guard = read_with_context(active_lock_, "active spans for count");
  if (!guard) return 0;
  return active_spans_.size();
}

std::uint64_t Tracer::active_trace_count() const {
  auto guard = read_with_context(spans_lock_, "spans for count");
  if (!guard) return 0;
  return spans_.size();
}

// Copies under the read lock, so the result is unaffected by later changes. A trace with no kept
// spans still appears, with an empty list.
std::vector<ExportedTrace> Tracer::export_traces() const {
  std::vector<ExportedTrace> out;
  auto guard = read_with_context(spans_lock_, "spans for export");
  if (!guard) return out;
  out.reserve(spans_.size());
  for (const auto& [trace_id, trace] : spans_)
    out.push_back({trace_id, std::vector<Span>(trace.spans.begin(), trace.spans.end())});
  return out;
}

// The caller must hold spans_lock_ for writing, and finished_ must not be empty. With a limit of 2
// and spans ending in traces A, B, A, the front entry is A, so the first span of A goes and
// finished_ becomes B, A.
void Tracer::drop_oldest_finished_locked() {
  // Per trace, spans are kept in the order they ended, so the oldest ended
  // span overall is the first of its trace.
  auto it = spans_.find(finished_.front());
  finished_.pop_front();
  if (it == spans_.end()) return;
  if (!it->second.spans.empty()) it->second.spans.pop_front();
  // A trace whose root is still open stays even with no spans left, since its thread may yet start
  // children in it.
  if (it->second.spans.empty() && it->second.root_ended) spans_.erase(it);
}

}  // namespace zorv::observability
