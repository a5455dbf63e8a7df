/* Validation results from C: a valid result is made and released. */
#include "check.h"
#include "zorv.h"

int main(void) {
  for (int i = 0; i < 3; i++) {
    zorv_validation_result* result = zorv_validation_result_valid();
    CHECK(result != NULL);
    zorv_validation_result* other = zorv_validation_result_valid();
    CHECK(other != NULL && other != result);
    zorv_validation_result_free(result);
    zorv_validation_result_free(other);
  }
  zorv_validation_result_free(NULL);
  CHECK_DONE("c validation");
}
