/* A C program on the ZORV library: the version, a configuration lookup and
 * an in-memory cache, each made and released. Build and run it against an
 * installed library (cmake --install build --prefix /opt/zorv):
 *
 *   cc app.c $(PKG_CONFIG_PATH=/opt/zorv/lib/pkgconfig pkg-config --cflags --libs zorv) -o app
 *   LD_LIBRARY_PATH=/opt/zorv/lib ./app
 */
#include <stdio.h>

#include <zorv.h>

int main(void) {
  zorv_init();
  char* version = zorv_version();
  if (version == NULL) return 1;

  zorv_config* config = zorv_config_new();
  char* level = zorv_config_get_string(config, "log.level");  /* NULL: the map is empty */
  printf("app: zorv %s, log.level %s\n", version, level ? level : "(unset)");

  zorv_memory_cache* cache = zorv_memory_cache_new();
  int ok = cache != NULL;

  zorv_memory_cache_free(cache);
  zorv_string_free(level);
  zorv_config_free(config);
  zorv_string_free(version);
  zorv_cleanup();
  return ok ? 0 : 1;
}
