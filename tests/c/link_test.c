/* Links with -lzorv and calls the C interface without any Python. */
#include <stdio.h>
#include <string.h>

#include "zorv.h"

int main(void) {
  char* a = zorv_version();
  char* b = zorv_version();
  if (!a || !b || strcmp(a, "0.1.8-beta.3") != 0 || a == b) {
    fprintf(stderr, "zorv_version gave %s\n", a ? a : "(null)");
    return 1;
  }
  zorv_string_free(a);
  zorv_string_free(b);
  zorv_string_free(NULL);
  puts("c link: ok");
  return 0;
}
