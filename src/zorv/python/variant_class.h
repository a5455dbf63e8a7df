// Helpers for classes whose values are one of several variants, each variant
// a class of its own: the base class names each variant class in a class
// attribute, and each variant class lists its fields for `match`.
#pragma once

#include <initializer_list>

#include "zorv/python/instance.h"

namespace zorv::py {

// A new tuple of the field names, in order: the value of a variant class's
// `__match_args__`. Faults as a failed conversion when Python cannot
// create it.
PyObject* match_args(std::initializer_list<const char*> names);

// A new reference to the class object of `cell`, creating it on first use:
// the value of the base class's attribute naming that variant. Throws
// PythonError when the class cannot be created.
PyObject* variant_class(ClassCell& cell);

}  // namespace zorv::py
