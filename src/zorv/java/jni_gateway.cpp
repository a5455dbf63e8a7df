// Natives of ZORVGatewayConfig and ZORVGateway: the default configuration and
// a gateway built from it.
#include <memory>

#include "zorv/gateway/config.h"
#include "zorv/gateway/gateway.h"
#include "zorv/java/jni_frame.h"

using namespace zorv;
using namespace zorv::java;
using gateway::Gateway;
using gateway::GatewayConfig;

ZORV_JNI(jlong, gateway_ZORVGatewayConfig_new0)(JNIEnv*, jclass) {
  return guarded([] { return box(GatewayConfig{}); });
}

ZORV_JNI(void, gateway_ZORVGatewayConfig_free0)(JNIEnv*, jclass, jlong config) {
  guarded([&] { release<GatewayConfig>(config); });
}

ZORV_JNI(jlong, gateway_ZORVGateway_new0)(JNIEnv*, jclass) {
  // The handle owns a heap-allocated shared_ptr, not the Gateway itself, so free0 has to release
  // this same shared_ptr type.
  return guarded([] { return box(std::shared_ptr<Gateway>(Gateway::create())); });
}

ZORV_JNI(void, gateway_ZORVGateway_free0)(JNIEnv*, jclass, jlong handle) {
  // Deletes the boxed shared_ptr and so drops one reference; the gateway is destroyed here only
  // when no other owner is left.
  guarded([&] { release<std::shared_ptr<Gateway>>(handle); });
}
