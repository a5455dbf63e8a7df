// Natives of ZORVError for error handles. No native hands one out; the
// class also serves as the exception that failed builds raise.
#include "zorv/base/error.h"
#include "zorv/java/jni_frame.h"

using namespace zorv;
using namespace zorv::java;

ZORV_JNI(jstring, ZORVError_getMessage)(JNIEnv* env, jclass, jlong error) {
  return guarded([&]() -> jstring {
    if (!error) return null_handle(env, "ZORVError", jstring{});
    return new_java_string(env, unbox<Error>(error).message());
  });
}

ZORV_JNI(void, ZORVError_free0)(JNIEnv*, jclass, jlong error) {
  guarded([&] { release<Error>(error); });
}
