// Natives of ZORVConfig (the flat configuration map) and ZORVConfigManager.
// No native adds entries, so a map made from Java stays empty.
#include "zorv/config/config.h"
#include "zorv/config/manager.h"
#include "zorv/java/jni_frame.h"

using namespace zorv;
using namespace zorv::java;

ZORV_JNI(jlong, ZORVConfig_new0)(JNIEnv*, jclass) {
  return guarded([] { return box(Config()); });
}

ZORV_JNI(jstring, ZORVConfig_get)(JNIEnv* env, jclass, jlong config, jstring key) {
  return guarded([&]() -> jstring {
    if (!config) return null_handle(env, "ZORVConfig", jstring{});
    auto k = read_java_string(env, key, "Failed to get key");
    if (!k) return nullptr;
    auto value = unbox<Config>(config).get(*k);
    if (!value) return nullptr;
    return new_java_string(env, *value);
  });
}

ZORV_JNI(void, ZORVConfig_free0)(JNIEnv*, jclass, jlong config) {
  guarded([&] { release<Config>(config); });
}

// No native creates a manager; new0 answers 0.
ZORV_JNI(jlong, config_ZORVConfigManager_new0)(JNIEnv*, jclass) { return 0; }

ZORV_JNI(void, config_ZORVConfigManager_free0)(JNIEnv*, jclass, jlong manager) {
  guarded([&] { release<ConfigManager>(manager); });
}
