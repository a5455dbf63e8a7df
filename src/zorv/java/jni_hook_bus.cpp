// Natives of ZORVHookBus. Java cannot register handlers; a bus made here is empty.
#include "zorv/app/hook_bus.h"
#include "zorv/java/jni_frame.h"

using namespace zorv;
using namespace zorv::java;

ZORV_JNI(jlong, hooks_ZORVHookBus_new0)(JNIEnv*, jclass) {
  return guarded([] { return emplace<HookBus>(); });
}

ZORV_JNI(void, hooks_ZORVHookBus_free0)(JNIEnv*, jclass, jlong bus) {
  guarded([&] { release<HookBus>(bus); });
}
