// Class cells of the application runtime's Python classes, for the files of
// app/ that take or return them.
#pragma once

#include <memory>

#include "zorv/app/app_runtime.h"
#include "zorv/app/hook_bus.h"
#include "zorv/app/service_context.h"
#include "zorv/python/instance.h"

namespace zorv::py {

// ZORVHookBus: a bus Python can only hold.
struct PyHookBus {
  std::shared_ptr<HookBus> bus = std::make_shared<HookBus>();
};

template <> ClassCell& class_cell<AppRuntime>();
template <> ClassCell& class_cell<ServiceContext>();
template <> ClassCell& class_cell<PyHookBus>();

}  // namespace zorv::py
