/* Authentication and authorization from C: settings, token, session and
 * permission managers are made and released; a missing, malformed or empty secret gives NULL. */
#include <stdint.h>

#include "check.h"
#include "zorv.h"

int main(void) {
  for (int i = 0; i < 3; i++) {
    zorv_permission_manager* manager = zorv_permission_manager_new();
    zorv_permission_manager* other = zorv_permission_manager_new();
    CHECK(manager != NULL);
    /* Both managers are alive at this point, so equal pointers would mean one shared object and
       the two releases below would free it twice. */
    CHECK(other != NULL && other != manager);
    zorv_permission_manager_free(manager);
    zorv_permission_manager_free(other);

    /* Covers an ordinary number first, then the largest 64-bit value in the later rounds, where
       careless arithmetic could overflow. */
    zorv_jwt_manager* jwt = zorv_jwt_manager_new("secret", i == 0 ? 3600 : UINT64_MAX);
    CHECK(jwt != NULL);
    zorv_jwt_manager_free(jwt);

    zorv_auth_config* config = zorv_auth_config_new();
    /* Both ends of the range, 0 and the 64-bit maximum, must be accepted. */
    zorv_session_manager* sessions = zorv_session_manager_new(i == 0 ? 0 : UINT64_MAX);
    CHECK(config != NULL);
    CHECK(sessions != NULL);
    zorv_auth_config_free(config);
    zorv_session_manager_free(sessions);
  }
  zorv_auth_config_free(NULL);
  zorv_session_manager_free(NULL);
  CHECK(zorv_jwt_manager_new(NULL, 3600) == NULL);
  CHECK(zorv_jwt_manager_new("", 3600) == NULL);
  /* The bytes FF and FE can never occur in UTF-8, so this secret is malformed, not merely unusual. */
  CHECK(zorv_jwt_manager_new("\xff\xfe", 0) == NULL);
  zorv_jwt_manager_free(NULL);
  zorv_permission_manager_free(NULL);
  CHECK_DONE("c auth");
}
