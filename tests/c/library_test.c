/* zorv_init, zorv_cleanup, zorv_version and zorv_string_free. */
#include <string.h>

#include "check.h"
#include "zorv.h"

int main(void) {
  CHECK(zorv_init() == 0);
  /* A second init without a cleanup between must also succeed, and so must an init after two
     cleanups. */
  CHECK(zorv_init() == 0);
  zorv_cleanup();
  zorv_cleanup();
  CHECK(zorv_init() == 0);

  char* a = zorv_version();
  char* b = zorv_version();
  CHECK(a != NULL && b != NULL);
  CHECK(a != b);
  CHECK(a && strcmp(a, "0.1.8-beta.3") == 0);
  /* Five characters for 0.1.8, one hyphen, four for beta and two for .3 make 12. */
  CHECK(a && strlen(a) == 12);
  zorv_string_free(a);
  zorv_string_free(b);
  zorv_string_free(NULL);
  zorv_cleanup();
  CHECK_DONE("c library");
}
