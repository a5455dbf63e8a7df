// Python classes of the cache manager: ZORVCacheManager over a private memory
// store, and ZORVCacheEvent with its three variant classes.
#include <memory>

#include "zorv/cache/backends/memory_backend.h"
#include "zorv/cache/manager.h"
#include "zorv/cache/py_cache_records.h"
#include "zorv/python/binding.h"
#include "zorv/rt/call_scope.h"

namespace zorv::py {
// The Python object's value: one manager over its own memory backend.
struct PyCacheManager {
  // The manager_ functions below follow this pointer without a null check; make_manager fills it.
  std::shared_ptr<cache::CacheManager> manager;
};
}  // namespace zorv::py

namespace zorv::py {

template <>
ClassCell& class_cell<cache::CacheEvent>();
template <>
ClassCell& class_cell<PyCacheManager>();
template <>
struct PyClassOf<cache::CacheEvent> {
  // One C++ type stands for three Python classes, so the class is picked from the event's value
  // and cannot follow from the type alone.
  static PyTypeObject* get(const cache::CacheEvent& e);
};

namespace {

using cache::CacheEvent;

// Handed to each method registration of ZORVCacheManager; the constructor is registered without
// it.
constexpr const char* kCacheError = "Cache error: ";

// Each Python object gets a backend and an event channel of its own, so a key set through one
// ZORVCacheManager is not seen through another.
PyCacheManager make_manager() {
  return PyCacheManager{std::make_shared<cache::CacheManager>(cache::MemoryBackend::create())};
}

// Every method waits on its work inside a per-call scope, so a call from a
// thread that already drives asynchronous work is refused at once.
Result<std::optional<std::string>> manager_get(const PyCacheManager& self, std::string_view key) {
  // Has to be a named local declared before the call: a temporary would be destroyed at the end of
  // its own statement, before the work starts.
  rt::CallScope scope;
  return self.manager->get(key);
}
// self is const although the store changes, because that const covers the shared pointer and not
// the manager behind it.
Status manager_set(const PyCacheManager& self, std::string_view key, std::string_view value,
                   std::optional<std::uint64_t> ttl_seconds) {
  rt::CallScope scope;
  return self.manager->set(key, value, ttl_seconds);
}
// Python knows this as delete, a word C++ reserves. An Invalidate event goes out even when no
// entry was there to remove.
Result<bool> manager_delete(const PyCacheManager& self, std::string_view key) {
  rt::CallScope scope;
  return self.manager->remove(key);
}
bool manager_exists(const PyCacheManager& self, std::string_view key) {
  rt::CallScope scope;
  return self.manager->exists(key);
}
Status manager_clear(const PyCacheManager& self) {
  rt::CallScope scope;
  return self.manager->clear();
}
cache::CacheStats manager_stats(const PyCacheManager& self) {
  rt::CallScope scope;
  return self.manager->stats();
}
// Forwards to a call that sends no event, so subscribers do not hear of entries removed this way.
Result<std::uint64_t> manager_cleanup_expired(const PyCacheManager& self) {
  rt::CallScope scope;
  return self.manager->cleanup_expired();
}

// Registers the manager_ wrappers and not CacheManager's own methods. A new method needs a wrapper
// with its own CallScope to follow the same rule as the others.
ClassSpec build_cache_manager() {
  return ClassBuilder<PyCacheManager>(
             "ZORVCacheManager",
             "ZORVCacheManager()\n--\n\nCache manager that coordinates different cache backends with consistency support")
      .constructor<&make_manager>()
      .method<&manager_get>("get($self, key)\n--\n\n", kCacheError)
      .method<&manager_set>("set($self, key, value, ttl_seconds)\n--\n\n", kCacheError)
      .method<&manager_delete>("delete($self, key)\n--\n\n", kCacheError)
      .method<&manager_exists>("exists($self, key)\n--\n\n", kCacheError)
      .method<&manager_clear>("clear($self)\n--\n\n", kCacheError)
      .method<&manager_stats>("stats($self)\n--\n\n", kCacheError)
      .method<&manager_cleanup_expired>("cleanup_expired($self)\n--\n\n", kCacheError)
      .build();
}

// ---- events ---------------------------------------------------------------------

ClassSpec build_invalidate();
ClassSpec build_invalidate_pattern();
ClassSpec build_clear();

// The cells take the builders' addresses and the builders further down refer to the cells, which
// is why the builders are declared first. constinit makes the compiler reject a cell that would
// need run-time initialisation, so the cells are usable before other static objects are set up.
constinit ClassCell g_invalidate_cell{"ZORVCacheEvent_Invalidate", &build_invalidate};
constinit ClassCell g_invalidate_pattern_cell{"ZORVCacheEvent_InvalidatePattern", &build_invalidate_pattern};
constinit ClassCell g_clear_cell{"ZORVCacheEvent_Clear", &build_clear};

CacheEvent make_invalidate(std::string key) { return CacheEvent::invalidate(std::move(key)); }
CacheEvent make_invalidate_pattern(std::string pattern) { return CacheEvent::invalidate_pattern(std::move(pattern)); }
CacheEvent make_clear() { return CacheEvent::clear(); }
// Serves both the key and the pattern attribute, since CacheEvent keeps either one in text.
std::string event_text(const CacheEvent& e) { return e.text; }
// With clear_item, makes a Clear event act as an empty tuple.
std::size_t clear_len(const CacheEvent&) { return 0; }
// With length 0 no index is valid. Python's sequence iteration takes IndexError as the end, so a
// loop over the event runs zero times.
std::string clear_item(const CacheEvent&, std::size_t) { raise(PyExc_IndexError, "tuple index out of range"); }

PyObject* names_tuple(std::initializer_list<const char*> names) {
  PyObject* tuple = check_result(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  Py_ssize_t i = 0;
  // PyTuple_SetItem takes over the reference it is given, so the new text must not be released
  // here. {"key"} becomes ("key",) and an empty list becomes ().
  for (const char* n : names) PyTuple_SetItem(tuple, i++, new_text(n));
  return tuple;
}

// __match_args__ lets a pattern such as ZORVCacheEvent_Invalidate(k) bind k to the first listed
// attribute, so the name in it must equal the field name above it. The base makes
// isinstance(event, ZORVCacheEvent) true.
ClassSpec build_invalidate() {
  return ClassBuilder<CacheEvent>("ZORVCacheEvent_Invalidate", "ZORVCacheEvent_Invalidate(key)\n--\n\n")
      .base(class_cell<CacheEvent>())
      .constructor<&make_invalidate>()
      .field<&event_text>("key")
      .class_attr("__match_args__", [] { return names_tuple({"key"}); })
      .build();
}

// Reads the same text member as the key variant but shows it as pattern; the constructor sets the
// kind that tells the two apart.
ClassSpec build_invalidate_pattern() {
  return ClassBuilder<CacheEvent>("ZORVCacheEvent_InvalidatePattern",
                                  "ZORVCacheEvent_InvalidatePattern(pattern)\n--\n\n")
      .base(class_cell<CacheEvent>())
      .constructor<&make_invalidate_pattern>()
      .field<&event_text>("pattern")
      .class_attr("__match_args__", [] { return names_tuple({"pattern"}); })
      .build();
}

// The variant carries no data, so its empty __match_args__ allows the pattern
// ZORVCacheEvent_Clear() and makes Python refuse one with positional parts.
ClassSpec build_clear() {
  return ClassBuilder<CacheEvent>("ZORVCacheEvent_Clear", "ZORVCacheEvent_Clear()\n--\n\n")
      .base(class_cell<CacheEvent>())
      .constructor<&make_clear>()
      .sequence<&clear_len, &clear_item>()
      .class_attr("__match_args__", [] { return names_tuple({}); })
      .build();
}

// Turns a class that could not be made into a C++ exception. On success the caller gets a new
// reference, so the one behind the cell is left alone.
PyObject* variant_class(ClassCell& cell) {
  PyTypeObject* type = cell.try_get();
  if (!type) throw PythonError{};
  return Py_NewRef(reinterpret_cast<PyObject*>(type));
}

// Has no constructor, so events are made through the variants. It must be subclassable because
// they derive from it, and the variant attributes are given as functions since a variant can be
// built only once its base exists.
ClassSpec build_cache_event() {
  return ClassBuilder<CacheEvent>("ZORVCacheEvent", "Cache event type for maintaining cache consistency across instances")
      .subclassable()
      .class_attr("Invalidate", [] { return variant_class(g_invalidate_cell); })
      .class_attr("InvalidatePattern", [] { return variant_class(g_invalidate_pattern_cell); })
      .class_attr("Clear", [] { return variant_class(g_clear_cell); })
      .build();
}

}  // namespace

// Clear shares its branch with default, so a kind outside the three named ones is shown as a Clear
// event instead of having no class.
PyTypeObject* PyClassOf<cache::CacheEvent>::get(const cache::CacheEvent& e) {
  switch (e.kind) {
    case CacheEvent::Kind::Invalidate:
      return g_invalidate_cell.get();
    case CacheEvent::Kind::InvalidatePattern:
      return g_invalidate_pattern_cell.get();
    case CacheEvent::Kind::Clear:
    default:
      return g_clear_cell.get();
  }
}

}  // namespace zorv::py

// Only the manager and the event base are listed here; the three variants are reached through
// their own cells above.
ZORV_PY_CLASS(zorv::py::PyCacheManager, "ZORVCacheManager", zorv::py::build_cache_manager)
ZORV_PY_CLASS(zorv::cache::CacheEvent, "ZORVCacheEvent", zorv::py::build_cache_event)
