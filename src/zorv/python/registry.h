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

}  // namespace zorv::py
