/* The configuration map and its text lookup. */
#include "check.h"
#include "zorv.h"

int main(void) {
  zorv_config* config = zorv_config_new();
  CHECK(config != NULL);

  const char* keys[] = {"log.level", "", "app.name", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80"};
  for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) CHECK(zorv_config_get_string(config, keys[i]) == NULL);

  /* Not UTF-8: a lone continuation byte, an overlong NUL, a surrogate, a cut sequence. */
  const char* bad[] = {"\x80", "\xc0\x80", "\xed\xa0\x80", "a\xe2\x82", "\xff"};
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; i++) CHECK(zorv_config_get_string(config, bad[i]) == NULL);

  CHECK(zorv_config_get_string(config, NULL) == NULL);
  CHECK(zorv_config_get_string(NULL, "log.level") == NULL);
  CHECK(zorv_config_get_string(NULL, NULL) == NULL);

  zorv_config_free(config);
  zorv_config_free(NULL);
  CHECK_DONE("c config");
}
