// The value of a Python ZORVServiceMesh, for other binding files.
#pragma once

#include <memory>

#include "zorv/python/binding.h"
#include "zorv/service_mesh/service_mesh.h"

namespace zorv::py {

struct PyServiceMesh {
  std::shared_ptr<service_mesh::ServiceMesh> mesh;
};

template <>
ClassCell& class_cell<PyServiceMesh>();
template <>
ClassCell& class_cell<service_mesh::ServiceMeshConfig>();

}  // namespace zorv::py
