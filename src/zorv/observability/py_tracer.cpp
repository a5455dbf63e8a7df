// Python class ZORVTracer: traces, spans and their export as dictionaries.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zorv/observability/tracing/tracer.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using observability::Attributes;
using observability::Span;
using observability::Tracer;
using TracerHandle = std::shared_ptr<Tracer>;

// Creation can fail, so the Result is returned whole and the binding deals with the error.
Result<TracerHandle> make(double sampling_rate) { return Tracer::create(sampling_rate); }

// The id is optional: callers must be ready to get none, and must check before passing it to
// end_span or the other calls that take a span id.
std::optional<std::string> start_trace(const TracerHandle& t, std::string_view name) { return t->start_trace(name); }
// The caller names no parent; the tracer takes it from its current span context, which is kept per
// thread. A span started on another thread therefore does not see this thread's context.
std::optional<std::string> start_span(const TracerHandle& t, std::string_view name, std::string_view kind) {
  return t->start_span_from_context(name, kind);
}
Status end_span(const TracerHandle& t, std::string_view span_id, std::string_view status) {
  return t->end_span(span_id, status);
}
// The id is merely looked at during the call, so a view is enough; key and value are taken by
// value so that they can be moved on into the tracer.
Status set_attribute(const TracerHandle& t, std::string_view span_id, std::string key, std::string value) {
  return t->span_set_attribute(span_id, std::move(key), std::move(value));
}
Status add_event(const TracerHandle& t, std::string_view span_id, std::string name, Attributes attributes) {
  return t->span_add_event(span_id, std::move(name), std::move(attributes));
}
std::uint64_t trace_count(const TracerHandle& t) { return t->active_trace_count(); }
std::uint64_t span_count(const TracerHandle& t) { return t->active_span_count(); }

// Takes over the caller's reference to value, on success and on failure alike. Callers must not
// use or release value afterwards.
void set_item(PyObject* dict, const char* key, PyObject* value) {
  int rc = PyDict_SetItemString(dict, key, value);
  // PyDict_SetItemString adds its own reference, so ours is dropped here, before the result is
  // tested; otherwise a failed insert would leak the value.
  Py_DECREF(value);
  if (rc < 0) api_failed();
}

// The span's record, keys in their fixed order; no "parent_span_id" for a root.
PyObject* span_dict(const Span& s) {
  // This function owns the dictionary until it returns it as a new reference; the catch block
  // below releases it if any conversion or insert throws.
  PyObject* d = check_result(PyDict_New());
  try {
    set_item(d, "trace_id", to_python(s.trace_id));
    set_item(d, "span_id", to_python(s.span_id));
    if (s.parent_span_id) set_item(d, "parent_span_id", to_python(*s.parent_span_id));
    set_item(d, "name", to_python(s.name));
    set_item(d, "kind", to_python(observability::span_kind_name(s.kind)));
    set_item(d, "start_time", to_python(s.start_time));
    set_item(d, "end_time", to_python(s.end_time));
    set_item(d, "attributes", to_python(s.attributes));
    // Exports the number of events, not their contents: a span with three events shows 3.
    set_item(d, "events", to_python(static_cast<std::uint64_t>(s.events.size())));
    set_item(d, "status", to_python(s.status.text()));
  } catch (...) {
    Py_DECREF(d);
    throw;
  }
  return d;
}

// {trace id: [span record]}; a record's values are of several types.
Built<std::map<std::string, std::vector<std::map<std::string, Object>>>> export_traces(const TracerHandle& t) {
  // The loops below walk the result of this call, not the tracer's own maps.
  auto traces = t->export_traces();
  PyObject* result = check_result(PyDict_New());
  try {
    for (auto& trace : traces) {
      PyObject* list = check_result(PyList_New(0));
      for (auto& span : trace.spans) {
        // The outer handler knows only about result, so a failure while building a span must
        // release the unfinished list here.
        PyObject* d = nullptr;
        try {
          d = span_dict(span);
        } catch (...) {
          Py_DECREF(list);
          throw;
        }
        int rc = PyList_Append(list, d);
        // PyList_Append also adds its own reference, so this one is dropped whether or not the
        // append worked.
        Py_DECREF(d);
        if (rc < 0) {
          Py_DECREF(list);
          api_failed();
        }
      }
      // The list now belongs to set_item, even if the insert fails, so the outer handler must not
      // release it again. A trace without spans still gets its key, with an empty list.
      set_item(result, trace.trace_id.c_str(), list);
    }
  } catch (...) {
    Py_DECREF(result);
    throw;
  }
  return {result};
}

// The methods returning a Status carry an extra text, such as "Failed to end span: ", to introduce
// their error message.
ClassSpec build_tracer() {
  return ClassBuilder<TracerHandle>("ZORVTracer", "ZORVTracer(sampling_rate)\n--\n\nDistributed tracer")
      .constructor<&make>()
      .method<&start_trace>("start_trace($self, name)\n--\n\nStart a new trace from Python")
      .method<&start_span>(
          "start_span_from_context($self, name, kind)\n--\n\nStart a new span from Python using current context")
      .method<&end_span>("end_span($self, span_id, status)\n--\n\nEnd a span from Python", "Failed to end span: ")
      .method<&set_attribute>("span_set_attribute($self, span_id, key, value)\n--\n\nSet span attribute from Python",
                              "Failed to set attribute: ")
      .method<&add_event>("span_add_event($self, span_id, name, attributes)\n--\n\nAdd span event from Python",
                          "Failed to add event: ")
      .method<&export_traces>("export_traces($self)\n--\n\nExport traces from Python")
      .method<&trace_count>("active_trace_count($self)\n--\n\nGet active trace count from Python")
      .method<&span_count>("active_span_count($self)\n--\n\nGet active span count from Python")
      .build();
}

}  // namespace
}  // namespace zorv::py

// Keyed on the shared pointer, matching the class cell declared in py_observability.h, so other
// subsystems can exchange tracer handles with Python.
ZORV_PY_CLASS(std::shared_ptr<zorv::observability::Tracer>, "ZORVTracer", zorv::py::build_tracer)
