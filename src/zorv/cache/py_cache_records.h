// Class cells of the cache's Python record classes, for files that convert them.
#pragma once

#include "zorv/cache/cache.h"
#include "zorv/python/instance.h"

namespace zorv::py {
template <>
ClassCell& class_cell<cache::CacheStats>();
template <>
ClassCell& class_cell<cache::CachedValue>();
}  // namespace zorv::py
