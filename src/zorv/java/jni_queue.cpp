// Natives of ZORVQueueConfig and ZORVQueueModule. Java makes queue settings
// only; no native creates a queue module.
#include <memory>

#include "zorv/java/jni_frame.h"
#include "zorv/queue/config.h"
#include "zorv/queue/manager.h"

using namespace zorv;
using namespace zorv::java;

ZORV_JNI(jlong, queue_ZORVQueueConfig_new0)(JNIEnv*, jclass) {
  return guarded([] { return box(queue::QueueConfig{}); });
}

ZORV_JNI(void, queue_ZORVQueueConfig_free0)(JNIEnv*, jclass, jlong config) {
  guarded([&] { release<queue::QueueConfig>(config); });
}

ZORV_JNI(jlong, queue_ZORVQueueModule_new0)(JNIEnv* env, jclass, jlong config) {
  return guarded([&]() -> jlong {
    if (!config) return null_handle(env, "ZORVQueueConfig", jlong{0});
    return 0;
  });
}

// A queue module is one shared reference to its manager.
ZORV_JNI(void, queue_ZORVQueueModule_free0)(JNIEnv*, jclass, jlong module) {
  guarded([&] { release<std::shared_ptr<queue::QueueManager>>(module); });
}
