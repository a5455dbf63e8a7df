// java/ — the JNI natives behind the Java classes under java/, one file per
// class family. Uses: every folder. Start reading at jni_frame.h.
//
// The frame every JNI native of the library stands on.
//
// Java code holds a handle: a `long` with the address of one heap object that
// the library allocated, 0 meaning none. Each Java class has exactly one C++
// type behind its handles. The library keeps no list of live handles: a stale
// handle or a double release is the Java side's fault, which is why our Java
// wrappers keep their handle private and make `close()` idempotent.
//
// How a subsystem adds the natives of its Java classes:
//   1. One file per Java class family: src/zorv/java/jni_<family>.cpp
//      (jni_cache.cpp holds ZORVCacheConfig, ZORVCacheModule, ZORVCacheStats).
//      The Java classes live in java/com/plaxen/zorv/<package>/ and declare
//      their natives `public static native`, taking raw `long` handles; each
//      wrapper loads the library through NativeLibrary.load().
//   2. A native is written with ZORV_JNI and its body runs inside `guarded`,
//      so no C++ exception ever unwinds into the JVM:
//        ZORV_JNI(jlong, cache_ZORVCacheConfig_new0)(JNIEnv*, jclass) {
//          return guarded([&] { return box(cache::CacheConfig{}); });
//        }
//      The name is the part after "Java_com_plaxen_zorv_": the sub-package
//      (if any), the class and the method, joined by '_'.
//   3. Handles: box(value) or emplace<T>(args...) makes one, unbox<T>(h)
//      reads it, release<T>(h)
//      frees it (0 ignored), take<T>(h) consumes it (for methods that use
//      their handle up, like withConfig and build).
//   4. A zero handle that the method needs:
//        if (!h) return null_handle(env, "ZORVCacheConfig", jlong{0});
//      This raises NullPointerException "ZORVCacheConfig pointer is null"
//      before any further argument is read.
//   5. Strings: read_java_string(env, s, "Failed to get key") returns the
//      UTF-8 text, or nothing with a Java exception pending (a null string
//      raises NullPointerException): then return the default result at once.
//      new_java_string(env, text) makes a result string.
//   6. A zorv::Error that a Java caller must see: raise_error(env, kind, e)
//      and return the default result.
#pragma once

#include <jni.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zorv/base/error.h"
#include "zorv/c_api/c_frame.h"

#define ZORV_JNI(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_plaxen_zorv_##name

namespace zorv::java {

// The exception classes a native can raise (class names in JNI form).
enum class JavaExceptionKind : std::uint8_t {
  GeneralError = 0,     // com/plaxen/zorv/ZORVError
  ConfigError = 1,      // com/plaxen/zorv/ZORVConfigError
  ValidationError = 2,  // com/plaxen/zorv/validation/ZORVValidationError
  AuthError = 3,        // com/plaxen/zorv/auth/ZORVAuthError
  DatabaseError = 4,    // com/plaxen/zorv/database/ZORVDatabaseError
  CacheError = 5,       // com/plaxen/zorv/cache/ZORVCacheError
  NetworkError = 6,     // com/plaxen/zorv/ZORVNetworkError
  NullPointer = 7,      // java/lang/NullPointerException
};

// The JNI class name of `kind`.
std::string_view java_exception_class(JavaExceptionKind kind) noexcept;

// Raises an exception of `kind` with `message` (UTF-8). Never fails: when the
// class cannot be found or ThrowNew refuses, one line "Failed to throw Java
// exception: ..." goes to standard error and the native carries on to return
// its default result. An exception already pending is left as it is.
void throw_java_exception(JNIEnv* env, JavaExceptionKind kind, std::string_view message) noexcept;

// NullPointerException "{class_name} pointer is null".
void throw_null_handle(JNIEnv* env, std::string_view class_name) noexcept;

// throw_null_handle, then `result`: `return null_handle(env, "ZORVConfig", jstring{});`
template <class R>
R null_handle(JNIEnv* env, std::string_view class_name, R result) noexcept {
  throw_null_handle(env, class_name);
  return result;
}
inline void null_handle(JNIEnv* env, std::string_view class_name) noexcept { throw_null_handle(env, class_name); }

// Raises `kind` with the error's message text.
void raise_error(JNIEnv* env, JavaExceptionKind kind, const Error& error) noexcept;

// The UTF-8 text of a String argument. Nothing, with an exception pending,
// when the argument is null (NullPointerException), not a java.lang.String or
// unreadable (ZORVError); the message is `failure_text`, ": " and what failed.
std::optional<std::string> read_java_string(JNIEnv* env, jstring value, std::string_view failure_text);

// A new String holding `text` (UTF-8; an invalid sequence becomes U+FFFD). When
// the JVM cannot make it, the process ends with "Failed to create Java string".
jstring new_java_string(JNIEnv* env, std::string_view text);

// Modified UTF-8 (the JVM's form) to UTF-8: valid UTF-8 is taken as it is;
// otherwise C0 80 becomes U+0000, a surrogate pair of two three-byte
// sequences one four-byte sequence, and every other invalid sequence (an
// unpaired surrogate, say) U+FFFD. Never fails.
std::string from_modified_utf8(std::string_view bytes);
// UTF-8 to modified UTF-8: U+0000 as C0 80, a four-byte sequence as a
// surrogate pair, an invalid UTF-8 sequence as U+FFFD. No terminating NUL.
std::string to_modified_utf8(std::string_view text);

// Runs a native's body; any C++ exception ends the process with its text on
// standard error (the reaction to exhausted memory, a thread that cannot be
// started, an internal fault), so nothing unwinds into the JVM.
template <class F>
auto guarded(F&& body) noexcept -> decltype(body()) {
  return c_api::c_guarded(std::forward<F>(body));
}
using c_api::fatal;

// ---- handles -------------------------------------------------------------

template <class T>
jlong box(T&& value) {
  return reinterpret_cast<jlong>(new std::remove_cvref_t<T>(std::forward<T>(value)));
}

// A handle to a new T built in place (for types that cannot move).
template <class T, class... Args>
jlong emplace(Args&&... args) {
  return reinterpret_cast<jlong>(new T(std::forward<Args>(args)...));
}

// REQUIRES: a live, non-zero handle of a T.
template <class T>
T& unbox(jlong handle) noexcept {
  return *reinterpret_cast<T*>(handle);
}

// Releases the object behind the handle; 0 is ignored.
template <class T>
void release(jlong handle) noexcept {
  delete reinterpret_cast<T*>(handle);
}

// Moves the value out and frees its object: the handle is consumed.
// REQUIRES: a live, non-zero handle of a T.
template <class T>
T take(jlong handle) {
  std::unique_ptr<T> owned(reinterpret_cast<T*>(handle));
  return std::move(*owned);
}

}  // namespace zorv::java
