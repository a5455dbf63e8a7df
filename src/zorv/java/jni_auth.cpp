// Natives of the authentication classes: ZORVAuthConfig is made and released;
// no native creates a module or a token manager, and the token natives check
// their handle and answer null / false.
#include <memory>

#include "zorv/auth/auth_module.h"
#include "zorv/java/jni_frame.h"

using namespace zorv;
using namespace zorv::java;
using auth::AuthConfig;

ZORV_JNI(jlong, auth_ZORVAuthConfig_new0)(JNIEnv*, jclass) {
  return guarded([] { return box(AuthConfig::default_config()); });
}

ZORV_JNI(void, auth_ZORVAuthConfig_free0)(JNIEnv*, jclass, jlong config) {
  guarded([&] { release<AuthConfig>(config); });
}

ZORV_JNI(jlong, auth_ZORVAuthModule_new0)(JNIEnv* env, jclass, jlong config) {
  return guarded([&]() -> jlong {
    if (!config) return null_handle(env, "ZORVAuthConfig", jlong{0});
    return 0;
  });
}

ZORV_JNI(void, auth_ZORVAuthModule_free0)(JNIEnv*, jclass, jlong module) {
  guarded([&] { release<std::shared_ptr<auth::AuthModule>>(module); });
}

ZORV_JNI(jstring, auth_ZORVJWTManager_generateToken)(JNIEnv* env, jclass, jlong manager, jstring, jobjectArray,
                                                     jobjectArray) {
  return guarded([&]() -> jstring {
    if (!manager) return null_handle(env, "ZORVJWTManager", jstring{});
    return nullptr;
  });
}

// Never accepts a token: no Java path issues one to check.
ZORV_JNI(jboolean, auth_ZORVJWTManager_validateToken)(JNIEnv* env, jclass, jlong manager, jstring) {
  return guarded([&]() -> jboolean {
    if (!manager) return null_handle(env, "ZORVJWTManager", jboolean{JNI_FALSE});
    return JNI_FALSE;
  });
}
