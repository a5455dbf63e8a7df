// Natives of ZORVDeviceControlModule: Java gets no module, only the check of
// its configuration handle.
#include "zorv/device/config.h"
#include "zorv/java/jni_frame.h"

using namespace zorv;
using namespace zorv::java;

ZORV_JNI(jlong, device_ZORVDeviceControlModule_new0)(JNIEnv* env, jclass, jlong config) {
  return guarded([&]() -> jlong {
    if (!config) return null_handle(env, "ZORVDeviceControlConfig", jlong{0});
    return 0;
  });
}

ZORV_JNI(void, device_ZORVDeviceControlModule_free0)(JNIEnv*, jclass, jlong module) {
  guarded([&] { release<device::DeviceControlModule>(module); });
}
