// Python classes of validation findings: ZORVValidationError,
// ZORVValidationSeverity and ZORVValidationResult.
#include <type_traits>
#include <vector>

#include "zorv/python/binding.h"
#include "zorv/validation/py_result.h"
#include "zorv/validation/result.h"

namespace zorv::py {

template <>
ClassCell& class_cell<validation::ValidationError>();
template <>
ClassCell& class_cell<validation::ValidationSeverity>();
template <>
ClassCell& class_cell<validation::ValidationResult>();
namespace {

using validation::ValidationError;
using validation::ValidationResult;
using validation::ValidationSeverity;

ClassSpec build_error() {
  return ClassBuilder<ValidationError>("ZORVValidationError", "")
      .build();
}

ClassSpec build_severity() {
  return ClassBuilder<ValidationSeverity>("ZORVValidationSeverity", "")
      .enumeration({{"Error", ValidationSeverity::Error},
                    {"Warning", ValidationSeverity::Warning},
                    {"Info", ValidationSeverity::Info},
                    {"Critical", ValidationSeverity::Critical}})
      .build();
}

ValidationResult make_result(bool is_valid) { return ValidationResult(is_valid); }
ValidationResult success() { return ValidationResult::success(); }
ValidationResult failure(std::vector<ValidationError> errors) { return ValidationResult::failure(std::move(errors)); }
std::string result_text(const ValidationResult& r) { return r.text(); }

// Every validation hands back a new result object, so their memory cycles
// through a small free list instead of the general allocator.
using ResultInstance = Instance<ValidationResult>;
constexpr int kKeptBlocks = 64;
void* g_free_blocks[kKeptBlocks];
int g_free_count = 0;  // changed only with the interpreter lock held

PyObject* result_alloc(PyTypeObject* type, Py_ssize_t) {
  void* block = g_free_count ? g_free_blocks[--g_free_count] : PyObject_Malloc(sizeof(ResultInstance));
  if (!block) return PyErr_NoMemory();
  auto* self = static_cast<PyObject*>(block);
  reinterpret_cast<InstanceHead*>(self)->texts = nullptr;
  return PyObject_Init(self, type);  // takes a reference to the heap type
}

static_assert(std::is_nothrow_move_constructible_v<ValidationResult>);

void result_free(void* block) {
  if (g_free_count < kKeptBlocks)
    g_free_blocks[g_free_count++] = block;
  else
    PyObject_Free(block);
}

// A result holds no Python objects and its destructor cannot fail or run
// Python code, so none of the general release's guards are needed.
void result_dealloc(PyObject* self) {
  value_of<ValidationResult>(self).~ValidationResult();
  if (reinterpret_cast<InstanceHead*>(self)->texts) release_text_cache(self);
  discard_result_shell(self);
}

}  // namespace

PyObject* new_result_shell() {
  PyObject* self = result_alloc(type_object<ValidationResult>(), 0);
  if (!self) api_failed();
  new (&borrow_state(self)) std::atomic<std::intptr_t>(0);
  return self;
}

void discard_result_shell(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  result_free(self);
  Py_DECREF(type);
}

PyObject* new_result(ValidationResult&& value) {
  return ToPy<ValidationResult>::emplace([&] { return std::move(value); });
}

namespace {

ClassSpec build_result() {
  ClassSpec spec = ClassBuilder<ValidationResult>(
             "ZORVValidationResult",
             "ZORVValidationResult(is_valid)\n--\n\nOutcome of one validation: whether the input passed, with the "
             "errors and warnings found")
      .constructor<&make_result>()
      .static_method<&success>("success()\n--\n\n")
      .static_method<&failure>("failure(errors)\n--\n\n")
      .str<&result_text>()
      .build();
  // new_result relies on both.
  if (spec.gc || spec.kept) fault("ZORVValidationResult must hold no Python objects and keep no fields");
  add_slot(spec, Py_tp_alloc, reinterpret_cast<void*>(&result_alloc));
  add_slot(spec, Py_tp_free, reinterpret_cast<void*>(&result_free));
  add_slot(spec, Py_tp_dealloc, reinterpret_cast<void*>(&result_dealloc));
  return spec;
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::validation::ValidationError, "ZORVValidationError", zorv::py::build_error)
ZORV_PY_CLASS(zorv::validation::ValidationSeverity, "ZORVValidationSeverity", zorv::py::build_severity)
ZORV_PY_CLASS(zorv::validation::ValidationResult, "ZORVValidationResult", zorv::py::build_result)
