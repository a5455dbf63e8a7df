// Modules whose classes are created on first access.
//
// `zorv` and its submodules list a few hundred classes, and creating them
// all would cost more than the rest of the import together. A lazy module is
// an instance of a ModuleType subclass that keeps the names of its classes not
// yet created: reading one creates the class from its cell (the same object
// for every module that lists it, and for C++ code that made an instance
// first) and stores it in the module's __dict__. `dir()` lists every name
// without creating anything; reading `__dict__` (vars()) creates the rest
// first and puts the listed names in `__all__` order, so the dict reads as if
// every class had been added at import. Setting or deleting a listed name
// creates it first, so the usual rules of module attributes hold.
// Requires the interpreter lock.
#pragma once

#include <string_view>
#include <vector>

#include "zorv/python/call.h"

namespace zorv::py {

class ClassCell;

struct LazyClass {
  std::string_view name;
  ClassCell* cell;
  PyObject* text = nullptr;  // the name as an interned str, when the caller has one (borrowed)
};

// Makes `module` lazy over `classes` (each name once). Its `__all__` must be
// complete: its order is the order of the listed names in `__dict__`. False
// with a Python error set.
bool make_lazy(PyObject* module, const std::vector<LazyClass>& classes);

}  // namespace zorv::py
