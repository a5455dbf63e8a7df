/* A C program built against the installed library with pkg-config. */
#include <stdio.h>
#include <string.h>

#include <zorv.h>

int main(void) {
  zorv_init();
  char* version = zorv_version();
  zorv_config* config = zorv_config_new();
  char* level = zorv_config_get_string(config, "log.level");
  printf("zorv %s, log.level %s\n", version, level ? level : "(unset)");
  /* A new config must report log.level as NULL; a string there, even an empty one, makes the exit
     status 1. */
  int ok = version && strcmp(version, "0.1.8-beta.3") == 0 && level == NULL;
  /* On the passing path this call receives NULL. */
  zorv_string_free(level);
  zorv_config_free(config);
  zorv_string_free(version);
  zorv_cleanup();
  return ok ? 0 : 1;
}
