// C objects of validation: a valid result, and its release.
#include "zorv.h"
#include "zorv/c_api/c_frame.h"
#include "zorv/validation/result.h"

using namespace zorv::c_api;

struct zorv_validation_result {
  zorv::validation::ValidationResult value;
};

ZORV_C_API zorv_validation_result* zorv_validation_result_valid(void) {
  return c_guarded([] { return new zorv_validation_result{zorv::validation::ValidationResult::success()}; });
}

ZORV_C_API void zorv_validation_result_free(zorv_validation_result* result) { delete result; }
