// ZORVSanitizer and ZORVSanitizationConfig: classes of the validation group
// with no constructor, methods or attributes; no sanitising operation exists.
#include "zorv/python/binding.h"

namespace zorv::py {

// The classes' values; nothing makes one.
struct Sanitizer {};
struct SanitizationConfig {};

template <>
ClassCell& class_cell<Sanitizer>();
template <>
ClassCell& class_cell<SanitizationConfig>();

namespace {

ClassSpec build_sanitizer() { return ClassBuilder<Sanitizer>("ZORVSanitizer", "").build(); }
ClassSpec build_sanitization_config() {
  return ClassBuilder<SanitizationConfig>("ZORVSanitizationConfig", "").build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::py::Sanitizer, "ZORVSanitizer", zorv::py::build_sanitizer)
ZORV_PY_CLASS(zorv::py::SanitizationConfig, "ZORVSanitizationConfig", zorv::py::build_sanitization_config)
