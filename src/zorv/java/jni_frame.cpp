/*
 * Turns native failures into Java exceptions and carries text between UTF-8 and the modified UTF-8
 * that JNI uses. Null handles, `Error` values and failed string reads all end in
 * `throw_java_exception`, which writes to stderr when it cannot raise. Raising only marks an
 * exception as pending, so the calling native must still return by itself. Incoming strings go
 * through `read_java_string` and `from_modified_utf8`, outgoing ones through `new_java_string` and
 * `to_modified_utf8`. A failed read gives nullopt, whereas a failure to create a Java string is
 * fatal.
 */
#include "zorv/java/jni_frame.h"

#include <cstdio>

#include "zorv/base/utf8.h"

namespace zorv::java {
namespace {

// U+FFFD in UTF-8, put in place of input that cannot be decoded, in both directions.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void report_throw_failure(std::string_view what) noexcept {
  // The length is passed along because a string_view need not end in a zero byte.
  std::fprintf(stderr, "Failed to throw Java exception: %.*s\n", static_cast<int>(what.size()), what.data());
}

// A JNI call that failed with a Java exception pending: the exception is
// cleared so the caller can raise its own, and the description says so.
bool clear_pending(JNIEnv* env) noexcept {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// One three-byte sequence ED xx xx of a UTF-16 surrogate, decoded.
bool surrogate_at(std::string_view s, std::size_t i, char32_t& out) noexcept {
  // Too few bytes left means no surrogate, so a caller may ask about an index at or past the end.
  if (i + 3 > s.size()) return false;
  auto b0 = static_cast<unsigned char>(s[i]);
  auto b1 = static_cast<unsigned char>(s[i + 1]);
  auto b2 = static_cast<unsigned char>(s[i + 2]);
  if (b0 != 0xED || (b1 & 0xE0) != 0xA0 || (b2 & 0xC0) != 0x80) return false;
  // ED A0 BD gives 0xD000 | (0x20 << 6) | 0x3D = 0xD83D. The mask test on the second byte limits
  // it to A0..BF, hence the result to D800..DFFF.
  out = 0xD000 | (static_cast<char32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
  return true;
}

// Appends `c` as a three-byte sequence (valid for surrogates, unlike UTF-8).
void append_three(std::string& out, char32_t c) {
  // The reverse of `surrogate_at`: 0xD83D becomes ED A0 BD.
  out.push_back(static_cast<char>(0xE0 | (c >> 12)));
  out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

}  // namespace

std::string_view java_exception_class(JavaExceptionKind kind) noexcept {
  switch (kind) {
    case JavaExceptionKind::GeneralError: return "com/plaxen/zorv/ZORVError";
    case JavaExceptionKind::ConfigError: return "com/plaxen/zorv/ZORVConfigError";
    case JavaExceptionKind::ValidationError: return "com/plaxen/zorv/validation/ZORVValidationError";
    case JavaExceptionKind::AuthError: return "com/plaxen/zorv/auth/ZORVAuthError";
    case JavaExceptionKind::DatabaseError: return "com/plaxen/zorv/database/ZORVDatabaseError";
    case JavaExceptionKind::CacheError: return "com/plaxen/zorv/cache/ZORVCacheError";
    case JavaExceptionKind::NetworkError: return "com/plaxen/zorv/ZORVNetworkError";
    case JavaExceptionKind::NullPointer: return "java/lang/NullPointerException";
  }
  // Reached only by a value outside the enumerators above; it gets the general class.
  return "com/plaxen/zorv/ZORVError";
}

void throw_java_exception(JNIEnv* env, JavaExceptionKind kind, std::string_view message) noexcept {
  if (!env || !env->functions) return report_throw_failure("no JNI environment");
  const JNINativeInterface_* fn = env->functions;
  // The entries used below are checked up front, so an incomplete table is reported instead of
  // called through.
  if (!fn->FindClass || !fn->ExceptionCheck || !fn->ThrowNew || !fn->DeleteLocalRef)
    return report_throw_failure("the JNI function table is incomplete");
  // The first exception wins: raising over a pending one would hide it.
  if (env->ExceptionCheck()) return report_throw_failure("another exception is pending");
  std::string name = to_modified_utf8(java_exception_class(kind));
  jclass cls = env->FindClass(name.c_str());
  // `clear_pending` stands first so that it runs even when `cls` is null: a failed FindClass
  // leaves its own exception pending, which is cleared here, and only stderr tells of the failure.
  if (clear_pending(env) || !cls) {
    if (cls) env->DeleteLocalRef(cls);
    return report_throw_failure("FindClass failed for " + name);
  }
  std::string text = to_modified_utf8(message);
  jint rc = env->ThrowNew(cls, text.c_str());
  env->DeleteLocalRef(cls);
  if (rc != 0) report_throw_failure("ThrowNew returned " + std::to_string(rc));
}

void throw_null_handle(JNIEnv* env, std::string_view class_name) noexcept {
  std::string message;
  // 16 is the length of " pointer is null".
  message.reserve(class_name.size() + 16);
  message.append(class_name).append(" pointer is null");
  throw_java_exception(env, JavaExceptionKind::NullPointer, message);
}

void raise_error(JNIEnv* env, JavaExceptionKind kind, const Error& error) noexcept {
  throw_java_exception(env, kind, error.message());
}

std::optional<std::string> read_java_string(JNIEnv* env, jstring value, std::string_view failure_text) {
  auto fail = [&](JavaExceptionKind kind, std::string_view what) -> std::optional<std::string> {
    std::string message(failure_text);
    message.append(": ").append(what);
    throw_java_exception(env, kind, message);
    return std::nullopt;
  };
  // The message joins both parts, for example "Failed to get key: the string is null".
  if (!value) return fail(JavaExceptionKind::NullPointer, "the string is null");
  jclass string_class = env->FindClass("java/lang/String");
  if (clear_pending(env) || !string_class) return fail(JavaExceptionKind::GeneralError, "FindClass failed");
  jclass value_class = env->GetObjectClass(value);
  // At the JNI level a jstring is just an object reference, and GetStringUTFChars is undefined for
  // anything but a String. The argument order matters: the value's class first, the class it must
  // fit second.
  bool is_string = value_class && env->IsAssignableFrom(value_class, string_class);
  env->DeleteLocalRef(string_class);
  if (value_class) env->DeleteLocalRef(value_class);
  if (clear_pending(env) || !is_string)
    return fail(JavaExceptionKind::GeneralError, "the argument is not a java.lang.String");
  const char* chars = env->GetStringUTFChars(value, nullptr);
  if (!chars || env->ExceptionCheck()) {
    if (chars) env->ReleaseStringUTFChars(value, chars);
    // An OutOfMemoryError the JVM raised stays pending for the caller.
    if (env->ExceptionCheck()) return std::nullopt;
    return fail(JavaExceptionKind::GeneralError, "GetStringUTFChars failed");
  }
  // The characters are copied before they are released. Reading up to the first zero byte loses
  // nothing, because modified UTF-8 writes U+0000 as C0 80.
  std::string text = from_modified_utf8(chars);
  env->ReleaseStringUTFChars(value, chars);
  return text;
}

jstring new_java_string(JNIEnv* env, std::string_view text) {
  // The code after this relies on `fatal` not returning; callers therefore need no null check on
  // the result.
  if (!env || !env->functions || !env->functions->NewStringUTF || !env->functions->ExceptionCheck)
    fatal("Failed to create Java string");
  std::string bytes = to_modified_utf8(text);
  jstring out = env->NewStringUTF(bytes.c_str());
  if (!out || env->ExceptionCheck()) fatal("Failed to create Java string");
  return out;
}

std::string from_modified_utf8(std::string_view bytes) {
  // Text without U+0000 and without characters above U+FFFF is the same in both encodings and is
  // copied whole.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0xC0 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) == 0x80) {
      out.push_back('\0');
      i += 2;
      continue;
    }
    char32_t hi = 0;
    if (surrogate_at(bytes, i, hi)) {
      char32_t lo = 0;
      // A high surrogate followed by a low one forms one character: D83D and DE00 give 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600, so six bytes become four. A lone surrogate is replaced and
      // only its three bytes are skipped, so the sequence after it is still examined by itself.
      if (hi < 0xDC00 && surrogate_at(bytes, i + 3, lo) && lo >= 0xDC00) {
        append_utf8(out, 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00));
        i += 6;
      } else {
        out.append(kReplacement);
        i += 3;
      }
      continue;
    }
    char32_t c = 0;
    std::size_t n = decode_utf8(bytes, i, c);
    if (n == 0) {
      out.append(kReplacement);
      // Moving on by one byte keeps the loop advancing and lets decoding resume at the next valid
      // sequence.
      i += 1;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string to_modified_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t n = decode_utf8(text, i, c);
    if (n == 0) {
      out.append(kReplacement);
      i += 1;
    } else if (c == 0) {
      // A raw zero byte would cut the text short, since callers pass the result to JNI through
      // `c_str()`.
      out.append("\xC0\x80");
      i += 1;
    } else if (c >= 0x10000) {
      // Characters above U+FFFF are split into a surrogate pair: 0x1F600 leaves v = 0xF600, giving
      // D83D and DE00, which `from_modified_utf8` joins again.
      char32_t v = c - 0x10000;
      append_three(out, 0xD800 + (v >> 10));
      append_three(out, 0xDC00 + (v & 0x3FF));
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace zorv::java
