/* A minimal check macro for the C interface tests: report and count failures. */
#ifndef ZORV_TEST_CHECK_H
#define ZORV_TEST_CHECK_H

#include <stdio.h>

/* Static, so each test program that includes this header has its own count. */
static int check_failures = 0;

/* A failed check is counted and the test goes on, so code after it must still cope with a NULL it
   reported. The do-while makes the macro one statement, usable as an unbraced loop body. */
#define CHECK(cond)                                                     \
  do {                                                                  \
    if (!(cond)) {                                                      \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      check_failures++;                                                 \
    }                                                                   \
  } while (0)

/* Returns from the calling function, so it belongs at the very end of main. */
#define CHECK_DONE(name)                                  \
  do {                                                    \
    if (check_failures) {                                 \
      fprintf(stderr, "%s: %d failures\n", name, check_failures); \
      return 1;                                           \
    }                                                     \
    printf("%s: ok\n", name);                             \
    return 0;                                             \
  } while (0)

#endif
