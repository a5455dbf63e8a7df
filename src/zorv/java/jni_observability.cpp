// Natives of ZORVObservabilityModule. No native creates one: new0 checks its
// configuration handle and answers 0.
#include "zorv/java/jni_frame.h"
#include "zorv/observability/settings.h"

using namespace zorv;
using namespace zorv::java;

ZORV_JNI(jlong, observability_ZORVObservabilityModule_new0)(JNIEnv* env, jclass, jlong config) {
  return guarded([&]() -> jlong {
    if (!config) return null_handle(env, "ZORVObservabilityConfig", jlong{0});
    return 0;
  });
}

ZORV_JNI(void, observability_ZORVObservabilityModule_free0)(JNIEnv*, jclass, jlong module) {
  guarded([&] { release<observability::ObservabilityModule>(module); });
}
