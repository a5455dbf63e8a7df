// C objects of device control: a new device, and its release.
#include <algorithm>

#include "zorv.h"
#include "zorv/c_api/c_frame.h"
#include "zorv/device/device.h"

using namespace zorv::c_api;

struct zorv_device {
  zorv::device::Device value;
};

ZORV_C_API zorv_device* zorv_device_new(const char* name, uint32_t device_type) {
  return c_guarded([&]() -> zorv_device* {
    auto text = read_c_string(name);
    if (!text) return nullptr;
    // 7 and every larger value is Custom.
    const auto type = static_cast<zorv::device::DeviceType>(std::min<uint32_t>(device_type, 7));
    return new zorv_device{zorv::device::Device(std::string(*text), type)};
  });
}

ZORV_C_API void zorv_device_free(zorv_device* device) { delete device; }
