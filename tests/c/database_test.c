/* Database settings from the C interface. */
#include <stdlib.h>

#include "check.h"
#include "zorv.h"

int main(void) {
  /* Set before the first record is made; the unparsable port must still give a record and not
     NULL. */
  setenv("ZORV_DB_HOST", "db.invalid", 1);
  setenv("ZORV_DB_PORT", "not a port", 1);
  for (int i = 0; i < 3; i++) {
    zorv_database_config* config = zorv_database_config_new();
    CHECK(config != NULL);
    zorv_database_config_free(config);
  }
  zorv_database_config_free(NULL);
  CHECK_DONE("c database");
}
