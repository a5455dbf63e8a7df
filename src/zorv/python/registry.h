// Classes listed by name for the module tree (ZORV_PY_CLASS in each py_*.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zorv/python/instance.h"

namespace zorv::py {

// The cell listed under `name`, or null when no linked file lists it.
ClassCell* find_listed_class(std::string_view name);
// Names listed by two different cells (a build mistake; the import refuses).
const std::vector<std::string>& duplicate_listings();

// Records a cell whose class object now exists (python/binding_types.cpp).
void note_created(ClassCell* cell);
// The declared types of every class, created here if need be, for the type
// stubs: {class: {function or property name: types}} (declared_type.h, whose
// entries binding_types.cpp lists). Throws PythonError.
PyObject* binding_types();

}  // namespace zorv::py
