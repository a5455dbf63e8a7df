// Python classes of the host-described modules and the lifecycle phases.
//
// ZORVPythonModule, ZORVPythonServiceModule, ZORVPythonAsyncServiceModule and
// ZORVPythonModuleAdapter each hold one ModuleDeclaration: a record Python
// creates and edits. The builder copies the record into a DeclaredModule, so
// nothing of the Python object (or of a Python subclass) is ever called by the
// runtime. ZORVModulePhase shows the fourteen phases; Python never receives
// a new one.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zorv/app/module.h"
#include "zorv/app/py_modules.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

// Exposes module descriptions to Python as editable records, and the lifecycle phases as an
// enumeration. The accessor templates read and write the decl member that the record types have in
// common, and make_record creates a record from a name. build_record instantiates them for one
// record type, while its arguments choose field order, help texts and whether Python may subclass.
// Thin build functions supply those arguments, and the macros at the end bind each spec to its
// type.
template <class R>
std::string get_name(const R& r) { return r.decl.name; }
template <class R>
void set_name(R& r, std::string v) { r.decl.name = std::move(v); }
// Returns a copy, so appending to the list Python receives does not change the record. To add a
// dependency, assign a whole new list to the property.
template <class R>
std::vector<std::string> get_dependencies(const R& r) { return r.decl.dependencies; }
// Replaces the whole list and keeps it as given. Duplicates and unknown names are accepted here;
// sort_modules counts each listing separately and reports a name that no module bears.
template <class R>
void set_dependencies(R& r, std::vector<std::string> v) { r.decl.dependencies = std::move(v); }
template <class R>
std::int32_t get_priority(const R& r) { return r.decl.priority; }
// The full 32-bit range is usable, because sort_modules ranks by INT32_MAX minus the priority in
// 64-bit arithmetic: 2147483647 gives rank 0, and -2147483648 gives 4294967295, which still fits
// the upper half of its key.
template <class R>
void set_priority(R& r, std::int32_t v) { r.decl.priority = v; }
template <class R>
bool get_is_critical(const R& r) { return r.decl.is_critical; }
template <class R>
void set_is_critical(R& r, bool v) { r.decl.is_critical = v; }

// Only the name is set; the other fields keep the defaults of ModuleDeclaration until Python
// assigns them.
template <class R>
R make_record(std::string name) {
  R r;
  r.decl.name = std::move(name);
  return r;
}

// How a record class shows its four fields. The service module classes carry
// documented property methods in the order name, dependencies, priority,
// is_critical; ZORVPythonModule and ZORVPythonModuleAdapter are plain records
// whose fields read in their declaration order name, is_critical, priority,
// dependencies, without help texts.
enum class RecordFields { Properties, Declared };

template <class R>
ClassSpec build_record(const char* name, const char* doc, bool subclassable, RecordFields fields) {
  // One flag governs both the help texts here and the field order below, so the two cannot be
  // chosen separately.
  const bool documented = fields == RecordFields::Properties;
  // Each lambda registers one field, so both orders below share a single definition of it. The
  // template keyword is needed because the type of b depends on R.
  auto add_name = [&](ClassBuilder<R>& b) {
    b.template field_rw<&get_name<R>, &set_name<R>>("name", documented ? "The module's name" : "");
  };
  auto add_dependencies = [&](ClassBuilder<R>& b) {
    b.template field_rw<&get_dependencies<R>, &set_dependencies<R>>(
        "dependencies", documented ? "Names of the modules this one depends on" : "");
  };
  auto add_priority = [&](ClassBuilder<R>& b) {
    b.template field_rw<&get_priority<R>, &set_priority<R>>(
        "priority", documented ? "Start order among ready modules: higher first" : "");
  };
  auto add_is_critical = [&](ClassBuilder<R>& b) {
    b.template field_rw<&get_is_critical<R>, &set_is_critical<R>>(
        "is_critical", documented ? "Whether a failure of this module ends the run" : "");
  };
  ClassBuilder<R> b(name, doc);
  b.template constructor<&make_record<R>>();
  add_name(b);
  // The order of these calls is the order in which the fields are registered, so it must not be
  // tidied into one common sequence.
  if (fields == RecordFields::Properties) {
    add_dependencies(b);
    add_priority(b);
    add_is_critical(b);
  } else {
    add_is_critical(b);
    add_priority(b);
    add_dependencies(b);
  }
  // Has to come before build(), which turns the collected settings into the finished spec.
  if (subclassable) b.subclassable();
  return b.build();
}

ClassSpec build_plain() {
  return build_record<PyModuleRecord>(
      "ZORVPythonModule",
      "ZORVPythonModule(name)\n--\n\nPython representation of a ZORV module configuration.", false,
      RecordFields::Declared);
}
ClassSpec build_service() {
  return build_record<PyServiceModuleRecord>(
      "ZORVPythonServiceModule",
      "ZORVPythonServiceModule(name)\n--\n\nA synchronous service module described from Python: its name, "
      "dependencies, priority and criticality. Its lifecycle operations succeed without effect; methods of a "
      "subclass are not called by the runtime.",
      true, RecordFields::Properties);
}
ClassSpec build_async_service() {
  return build_record<PyAsyncServiceModuleRecord>(
      "ZORVPythonAsyncServiceModule",
      "ZORVPythonAsyncServiceModule(name)\n--\n\nAn asynchronous service module described from Python: its "
      "name, dependencies, priority and criticality. Its lifecycle operations succeed without effect; methods "
      "of a subclass are not called by the runtime.",
      true, RecordFields::Properties);
}
// Not subclassable, unlike the service records. The application builder passes this record through
// async_entry, so it always becomes an asynchronous module there.
ClassSpec build_adapter() {
  return build_record<PyModuleAdapterRecord>(
      "ZORVPythonModuleAdapter",
      "ZORVPythonModuleAdapter(name)\n--\n\nAdapts a Python module description into an asynchronous ZORV "
      "module of the same name, dependencies, priority and criticality.",
      false, RecordFields::Declared);
}

// The first seven entries are the synchronous phases; the other seven repeat them in the same
// order with an Async prefix. A phase added to ModulePhase needs its own line here to get a Python
// name.
ClassSpec build_phase() {
  return ClassBuilder<ModulePhase>("ZORVModulePhase", "A lifecycle phase of a module.")
      .enumeration({{"Init", ModulePhase::Init},
                    {"BeforeStart", ModulePhase::BeforeStart},
                    {"Start", ModulePhase::Start},
                    {"AfterStart", ModulePhase::AfterStart},
                    {"BeforeShutdown", ModulePhase::BeforeShutdown},
                    {"Shutdown", ModulePhase::Shutdown},
                    {"AfterShutdown", ModulePhase::AfterShutdown},
                    {"AsyncInit", ModulePhase::AsyncInit},
                    {"AsyncBeforeStart", ModulePhase::AsyncBeforeStart},
                    {"AsyncStart", ModulePhase::AsyncStart},
                    {"AsyncAfterStart", ModulePhase::AsyncAfterStart},
                    {"AsyncBeforeShutdown", ModulePhase::AsyncBeforeShutdown},
                    {"AsyncShutdown", ModulePhase::AsyncShutdown},
                    {"AsyncAfterShutdown", ModulePhase::AsyncAfterShutdown}})
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::py::PyModuleRecord, "ZORVPythonModule", zorv::py::build_plain)
ZORV_PY_CLASS(zorv::py::PyServiceModuleRecord, "ZORVPythonServiceModule", zorv::py::build_service)
ZORV_PY_CLASS(zorv::py::PyAsyncServiceModuleRecord, "ZORVPythonAsyncServiceModule", zorv::py::build_async_service)
ZORV_PY_CLASS(zorv::py::PyModuleAdapterRecord, "ZORVPythonModuleAdapter", zorv::py::build_adapter)
ZORV_PY_CLASS(zorv::ModulePhase, "ZORVModulePhase", zorv::py::build_phase)
