// ZORVAppRuntime. py_run drives one complete lifecycle run on the calling
// thread with the interpreter lock held, inside its own CallScope (nested
// waiting calls made from the callback fault with the nested-runtime text).
#include <memory>

#include "zorv/app/app_runtime.h"
#include "zorv/app/py_app_classes.h"
#include "zorv/log/py_log.h"
#include "zorv/python/binding.h"
#include "zorv/rt/call_scope.h"

namespace zorv::py {
namespace {

Status run(const AppRuntime& runtime, PyObject* callback) {
  // The private per-call runtime; refuses (PanicException) on a thread that
  // already drives one, before anything runs.
  rt::CallScope scope;
  AppRuntime copy = runtime.clone();
  PyObject* result = PyObject_CallObject(callback, nullptr);
  if (result) {
    Py_DECREF(result);
  } else if (PyErr_ExceptionMatches(PyExc_Exception)) {
    // An ordinary failure of the callback (also: not callable) does not stop the run.
    PyErr_Clear();
  } else {
    // An exit request (SystemExit, KeyboardInterrupt, GeneratorExit) or a
    // PanicException leaves py_run as it came, and no run takes place.
    rethrow_callback_error();
  }
  return copy.run();
}

std::shared_ptr<Logger> runtime_logger(const AppRuntime& runtime) { return runtime.context().logger(); }
ServiceContext runtime_context(const AppRuntime& runtime) { return runtime.context(); }

ClassSpec build_app_runtime() {
  return ClassBuilder<AppRuntime>("ZORVAppRuntime",
                                  "A built application: its service context and ordered module list. Made by "
                                  "ZORVAppBuilder.py_build(); py_run(callback) performs one lifecycle run.")
      .method<&run>("py_run($self, callback)\n--\n\n")
      .method<&runtime_logger>("logger($self)\n--\n\n")
      .method<&runtime_context>("get_context($self)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::AppRuntime, "ZORVAppRuntime", zorv::py::build_app_runtime)
