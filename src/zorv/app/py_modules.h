// Value types of the four Python module classes (app/py_modules.cpp), for
// the builder's methods that take them. Each holds the four declarations
// Python edits; the distinct types give the four distinct classes.
#pragma once

#include "zorv/app/module.h"
#include "zorv/python/instance.h"

namespace zorv::py {

struct PyModuleRecord {  // ZORVPythonModule: a record only
  ModuleDeclaration decl;
};
struct PyServiceModuleRecord {  // ZORVPythonServiceModule -> a Sync entry
  ModuleDeclaration decl;
};
struct PyAsyncServiceModuleRecord {  // ZORVPythonAsyncServiceModule -> an Async entry
  ModuleDeclaration decl;
};
struct PyModuleAdapterRecord {  // ZORVPythonModuleAdapter -> an Async entry
  ModuleDeclaration decl;
};

template <> ClassCell& class_cell<PyModuleRecord>();
template <> ClassCell& class_cell<PyServiceModuleRecord>();
template <> ClassCell& class_cell<PyAsyncServiceModuleRecord>();
template <> ClassCell& class_cell<PyModuleAdapterRecord>();

}  // namespace zorv::py
