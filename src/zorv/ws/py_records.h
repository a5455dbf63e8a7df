// Class cells of the WebSocket record classes, for files that convert them.
#pragma once

#include "zorv/python/instance.h"
#include "zorv/ws/records.h"

namespace zorv::py {
template <>
ClassCell& class_cell<ws::ServerConfig>();
template <>
ClassCell& class_cell<ws::ServerStats>();
template <>
ClassCell& class_cell<ws::SessionInfo>();
}  // namespace zorv::py
