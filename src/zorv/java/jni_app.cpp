// Natives of ZORVAppBuilder and ZORVAppRuntime. Java can add configuration
// paths and build; it cannot run a runtime, so isRunning is always false and
// shutdown does nothing.
#include "zorv/app/app_builder.h"
#include "zorv/app/app_runtime.h"
#include "zorv/java/jni_frame.h"

using namespace zorv;
using namespace zorv::java;

ZORV_JNI(jlong, ZORVAppBuilder_new0)(JNIEnv*, jclass) {
  return guarded([] { return box(AppBuilder()); });
}

// Consumes the builder in every case, also when the path cannot be read, so
// a Java wrapper that gave up its handle never leaks the builder.
ZORV_JNI(jlong, ZORVAppBuilder_withConfig)(JNIEnv* env, jclass, jlong builder, jstring path) {
  return guarded([&]() -> jlong {
    if (!builder) return null_handle(env, "ZORVAppBuilder", jlong{0});
    AppBuilder b = take<AppBuilder>(builder);
    auto text = read_java_string(env, path, "Failed to get config path");
    if (!text) return 0;
    b.with_config(std::move(*text));
    return box(std::move(b));
  });
}

ZORV_JNI(jlong, ZORVAppBuilder_build)(JNIEnv* env, jclass, jlong builder) {
  return guarded([&]() -> jlong {
    if (!builder) return null_handle(env, "ZORVAppBuilder", jlong{0});
    Result<AppRuntime> runtime = AppBuilder::build(take<AppBuilder>(builder));
    if (!runtime) {
      raise_error(env, JavaExceptionKind::GeneralError, runtime.error());
      return 0;
    }
    return box(std::move(*runtime));
  });
}

ZORV_JNI(void, ZORVAppBuilder_free0)(JNIEnv*, jclass, jlong builder) {
  guarded([&] { release<AppBuilder>(builder); });
}

ZORV_JNI(jboolean, ZORVAppRuntime_isRunning)(JNIEnv* env, jclass, jlong runtime) {
  return guarded([&]() -> jboolean {
    if (!runtime) return null_handle(env, "ZORVAppRuntime", jboolean{JNI_FALSE});
    return JNI_FALSE;
  });
}

ZORV_JNI(void, ZORVAppRuntime_shutdown)(JNIEnv* env, jclass, jlong runtime) {
  guarded([&] {
    if (!runtime) null_handle(env, "ZORVAppRuntime");
  });
}

ZORV_JNI(void, ZORVAppRuntime_free0)(JNIEnv*, jclass, jlong runtime) {
  guarded([&] { release<AppRuntime>(runtime); });
}
