// Natives of ZORVCacheConfig, ZORVCacheModule and ZORVCacheStats.
// A Java cache module works on the cache its configuration names (memory by
// default): set/get/delete/exists reach that cache and getStats reports its
// statistics. A failing cache operation raises ZORVCacheError rather than
// passing for success.
#include "zorv/cache/cache_module.h"
#include "zorv/cache/config.h"
#include "zorv/java/jni_frame.h"
#include "zorv/rt/call_scope.h"

using namespace zorv;
using namespace zorv::java;
using cache::CacheBackendType;
using cache::CacheConfig;
using cache::CacheModule;
using cache::CacheStats;

// ---- ZORVCacheConfig -------------------------------------------------------

ZORV_JNI(jlong, cache_ZORVCacheConfig_new0)(JNIEnv*, jclass) {
  // The setters below change this object in place through its handle, so Java can build the
  // configuration step by step before it makes a module from it.
  return guarded([] { return box(CacheConfig::default_config()); });
}

ZORV_JNI(void, cache_ZORVCacheConfig_free0)(JNIEnv*, jclass, jlong config) {
  // The handle is a bare jlong that carries no type, so the type named here must be the one `new0`
  // boxed.
  guarded([&] { release<CacheConfig>(config); });
}

ZORV_JNI(void, cache_ZORVCacheConfig_setBackendType)(JNIEnv* env, jclass, jlong config, jint type) {
  guarded([&] {
    if (!config) return null_handle(env, "ZORVCacheConfig");
    // 1 picks Redis and 2 picks Hybrid; any other number, such as 0, 7 or -1, falls through to
    // Memory without an exception.
    unbox<CacheConfig>(config).backend_type =
        type == 1 ? CacheBackendType::Redis : type == 2 ? CacheBackendType::Hybrid : CacheBackendType::Memory;
  });
}

ZORV_JNI(void, cache_ZORVCacheConfig_setDefaultTtlSecs)(JNIEnv* env, jclass, jlong config, jlong secs) {
  guarded([&] {
    if (!config) return null_handle(env, "ZORVCacheConfig");
    // `set` later reads this value through the module's own configuration, not through this
    // handle.
    unbox<CacheConfig>(config).default_ttl_secs = static_cast<std::uint64_t>(secs);
  });
}

ZORV_JNI(void, cache_ZORVCacheConfig_setEnabled)(JNIEnv* env, jclass, jlong config, jboolean enabled) {
  guarded([&] {
    if (!config) return null_handle(env, "ZORVCacheConfig");
    // A jboolean is an unsigned byte, so the comparison turns any nonzero value into true.
    unbox<CacheConfig>(config).enabled = enabled != 0;
  });
}

ZORV_JNI(void, cache_ZORVCacheConfig_setRedisUrl)(JNIEnv* env, jclass, jlong config, jstring url) {
  guarded([&] {
    if (!config) return null_handle(env, "ZORVCacheConfig");
    auto text = read_java_string(env, url, "Failed to get redis url");
    // When the read fails, the URL set before stays, and `read_java_string` has already dealt with
    // the exception.
    if (text) unbox<CacheConfig>(config).redis_url = std::move(*text);
  });
}

// ---- ZORVCacheModule -------------------------------------------------------

ZORV_JNI(jlong, cache_ZORVCacheModule_new0)(JNIEnv* env, jclass, jlong config) {
  return guarded([&]() -> jlong {
    if (!config) return null_handle(env, "ZORVCacheConfig", jlong{0});
    rt::CallScope scope;
    // `unbox` only refers to the configuration and does not consume it, unlike `take` in the
    // builder natives: Java still owns that handle and must free it as well as the module's.
    return emplace<CacheModule>(unbox<CacheConfig>(config));
  });
}

ZORV_JNI(void, cache_ZORVCacheModule_free0)(JNIEnv*, jclass, jlong module) {
  guarded([&] { release<CacheModule>(module); });
}

// Java tells three outcomes apart: a string is a hit, null without an exception is a miss, and
// null with ZORVCacheError pending is a failed lookup.
ZORV_JNI(jstring, cache_ZORVCacheModule_get)(JNIEnv* env, jclass, jlong module, jstring key) {
  return guarded([&]() -> jstring {
    if (!module) return null_handle(env, "ZORVCacheModule", jstring{});
    auto k = read_java_string(env, key, "Failed to get key");
    if (!k) return nullptr;
    rt::CallScope scope;
    // The result has two layers: the outer one says whether the cache answered, the inner one
    // whether the key had a value. The outer must be tested first, since `*value` exists only on
    // success.
    auto value = unbox<CacheModule>(module).manager()->get(*k);
    if (!value) {
      raise_error(env, JavaExceptionKind::CacheError, value.error());
      return nullptr;
    }
    // A miss is an ordinary answer, so nothing is raised.
    if (!*value) return nullptr;
    return new_java_string(env, **value);
  });
}

// The entry lives for the configuration's default_ttl_secs.
ZORV_JNI(void, cache_ZORVCacheModule_set)(JNIEnv* env, jclass, jlong module, jstring key, jstring value) {
  guarded([&] {
    if (!module) return null_handle(env, "ZORVCacheModule");
    auto k = read_java_string(env, key, "Failed to get key");
    if (!k) return;
    // Key and value are both read before the cache is touched, so an unreadable value leaves an
    // existing entry as it was.
    auto v = read_java_string(env, value, "Failed to get value");
    if (!v) return;
    rt::CallScope scope;
    CacheModule& m = unbox<CacheModule>(module);
    // Java passes no lifetime of its own; the seconds come from the configuration the module
    // holds.
    Status done = m.manager()->set(*k, *v, m.config().default_ttl_secs);
    if (!done) raise_error(env, JavaExceptionKind::CacheError, done.error());
  });
}

ZORV_JNI(void, cache_ZORVCacheModule_delete)(JNIEnv* env, jclass, jlong module, jstring key) {
  guarded([&] {
    if (!module) return null_handle(env, "ZORVCacheModule");
    auto k = read_java_string(env, key, "Failed to get key");
    if (!k) return;
    rt::CallScope scope;
    auto removed = unbox<CacheModule>(module).manager()->remove(*k);
    // Only the error side is looked at: what a successful `remove` returns does not reach Java.
    if (!removed) raise_error(env, JavaExceptionKind::CacheError, removed.error());
  });
}

ZORV_JNI(jboolean, cache_ZORVCacheModule_exists)(JNIEnv* env, jclass, jlong module, jstring key) {
  return guarded([&]() -> jboolean {
    if (!module) return null_handle(env, "ZORVCacheModule", jboolean{JNI_FALSE});
    auto k = read_java_string(env, key, "Failed to get key");
    if (!k) return JNI_FALSE;
    rt::CallScope scope;
    // JNI_FALSE is also what the early exits above return, but there an exception is raised, so
    // false without one means the manager itself answered no.
    return unbox<CacheModule>(module).manager()->exists(*k) ? JNI_TRUE : JNI_FALSE;
  });
}

ZORV_JNI(jlong, cache_ZORVCacheModule_getStats)(JNIEnv* env, jclass, jlong module) {
  return guarded([&]() -> jlong {
    if (!module) return null_handle(env, "ZORVCacheModule", jlong{0});
    rt::CallScope scope;
    // The statistics get a handle of their own, which the getters below read without going back to
    // the module. Java must free it with `ZORVCacheStats_free0`, once for each `getStats` call.
    return box(unbox<CacheModule>(module).manager()->stats());
  });
}

// ---- ZORVCacheStats --------------------------------------------------------

ZORV_JNI(jlong, cache_ZORVCacheStats_getHits)(JNIEnv* env, jclass, jlong stats) {
  return guarded([&]() -> jlong {
    if (!stats) return null_handle(env, "ZORVCacheStats", jlong{0});
    // Java has no unsigned long, so the count crosses as a signed 64-bit number.
    return static_cast<jlong>(unbox<CacheStats>(stats).hits);
  });
}

ZORV_JNI(jlong, cache_ZORVCacheStats_getMisses)(JNIEnv* env, jclass, jlong stats) {
  return guarded([&]() -> jlong {
    if (!stats) return null_handle(env, "ZORVCacheStats", jlong{0});
    return static_cast<jlong>(unbox<CacheStats>(stats).misses);
  });
}

ZORV_JNI(void, cache_ZORVCacheStats_free0)(JNIEnv*, jclass, jlong stats) {
  guarded([&] { release<CacheStats>(stats); });
}
