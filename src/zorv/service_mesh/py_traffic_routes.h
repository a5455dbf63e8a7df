// The value behind a ZORVTrafficRoute object, for files that convert one.
//
// The object holds a stored route shared with the traffic manager's table
// and with other route objects. Nothing reachable from Python changes a
// route, so sharing one is never seen; it saves a deep copy per route.
#pragma once

#include "zorv/python/instance.h"
#include "zorv/service_mesh/traffic_routes.h"

namespace zorv::py {

struct PyTrafficRoute {
  service_mesh::SharedTrafficRoute route;  // never null
};

template <>
ClassCell& class_cell<PyTrafficRoute>();

}  // namespace zorv::py
