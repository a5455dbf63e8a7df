// Class cells of the device records, for the device folder's other py_*.cpp.
#pragma once

#include "zorv/device/capabilities.h"
#include "zorv/device/config.h"
#include "zorv/device/device.h"
#include "zorv/device/discovery/discovery.h"
#include "zorv/python/instance.h"

namespace zorv::py {
template <> ClassCell& class_cell<device::Device>();               // ZORVDevice
template <> ClassCell& class_cell<device::DeviceType>();           // ZORVDeviceType
template <> ClassCell& class_cell<device::DeviceStatus>();         // ZORVDeviceStatus
template <> ClassCell& class_cell<device::DeviceHealthMetrics>();  // ZORVDeviceHealthMetrics
template <> ClassCell& class_cell<device::DeviceCapabilities>();   // ZORVDeviceCapabilities
template <> ClassCell& class_cell<device::DeviceControlConfig>();  // ZORVDeviceControlConfig
template <> ClassCell& class_cell<device::DiscoveryResult>();      // ZORVDiscoveryResult
}  // namespace zorv::py
