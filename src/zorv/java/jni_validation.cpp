// Natives of ZORVValidationModule, ZORVValidationResult and
// ZORVValidatorBuilder. A builder handle and the runner handle its build
// returns hold the same object type, so ZORVValidatorBuilder.free0 releases
// either.
#include <utility>
#include <variant>

#include "zorv/java/jni_frame.h"
#include "zorv/validation/ready_made.h"
#include "zorv/validation/runner.h"

using namespace zorv;
using namespace zorv::java;
using validation::ValidationResult;
using validation::ValidationRunner;
using validation::ValidatorBuilder;

namespace {
using BuilderOrRunner = std::variant<ValidatorBuilder, ValidationRunner>;

// The validator is a template argument, so both natives below share this body. Call it inside
// guarded, because allocating the result can throw.
template <ValidationResult (*Validate)(std::string_view)>
jlong validate(JNIEnv* env, jstring value, const char* failure_text) {
  auto text = read_java_string(env, value, failure_text);
  // Zero means that a Java exception is pending, not that the text is invalid: a rejected text
  // still gets a non-zero handle to its result.
  if (!text) return 0;
  return box(Validate(*text));
}
}  // namespace

// ---- ZORVValidationModule --------------------------------------------------

ZORV_JNI(jlong, validation_ZORVValidationModule_nativeValidateEmail)(JNIEnv* env, jclass, jstring value) {
  return guarded([&] { return validate<&validation::validate_email>(env, value, "Failed to get email value"); });
}

ZORV_JNI(jlong, validation_ZORVValidationModule_nativeValidateUsername)(JNIEnv* env, jclass, jstring value) {
  return guarded(
      [&] { return validate<&validation::validate_username>(env, value, "Failed to get username value"); });
}

// ---- ZORVValidationResult --------------------------------------------------

ZORV_JNI(jboolean, validation_ZORVValidationResult_isValid)(JNIEnv* env, jclass, jlong result) {
  return guarded([&]() -> jboolean {
    if (!result) return null_handle(env, "ZORVValidationResult", jboolean{JNI_FALSE});
    return unbox<ValidationResult>(result).is_valid() ? JNI_TRUE : JNI_FALSE;
  });
}

ZORV_JNI(void, validation_ZORVValidationResult_free0)(JNIEnv*, jclass, jlong result) {
  guarded([&] { release<ValidationResult>(result); });
}

// ---- ZORVValidatorBuilder --------------------------------------------------

ZORV_JNI(jlong, validation_ZORVValidatorBuilder_new0)(JNIEnv* env, jclass, jstring field_name) {
  return guarded([&]() -> jlong {
    auto name = read_java_string(env, field_name, "Failed to get field name");
    if (!name) return 0;
    // The variant is boxed, not a bare ValidatorBuilder, because build and free0 cast the handle
    // back to BuilderOrRunner.
    return box(BuilderOrRunner(ValidatorBuilder(std::move(*name))));
  });
}

ZORV_JNI(jlong, validation_ZORVValidatorBuilder_build)(JNIEnv* env, jclass, jlong builder) {
  return guarded([&]() -> jlong {
    if (!builder) return null_handle(env, "ZORVValidatorBuilder", jlong{0});
    // From here the old handle is dead on both paths below, since take deletes its heap object.
    // Java must go on with the returned handle and must not free the old one.
    auto held = take<BuilderOrRunner>(builder);
    if (auto* b = std::get_if<ValidatorBuilder>(&held)) return box(BuilderOrRunner(std::move(*b).build()));
    // A second build on a runner handle moves the runner into a new heap object, so the handle
    // changes even then.
    return box(std::move(held));  // already a runner
  });
}

ZORV_JNI(void, validation_ZORVValidatorBuilder_free0)(JNIEnv*, jclass, jlong builder) {
  // The variant's destructor destroys whichever alternative it holds.
  guarded([&] { release<BuilderOrRunner>(builder); });
}
