/* The file area and the logging settings. zorv_fs_new_auto touches nothing
 * on disk and gives NULL when the current directory is gone. */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "zorv.h"

int main(void) {
  char template_dir[] = "/tmp/zorv-c-fs-XXXXXX";
  char* dir = mkdtemp(template_dir);
  CHECK(dir != NULL);
  if (!dir) return 1;
  char* start = getcwd(NULL, 0);
  CHECK(chdir(dir) == 0);

  zorv_fs* fs = zorv_fs_new_auto();
  CHECK(fs != NULL);
  struct stat st;
  CHECK(stat(".zor", &st) != 0); /* nothing created */
  zorv_fs_free(fs);
  CHECK(stat(".zor", &st) != 0); /* releasing touches nothing */
  zorv_fs_free(NULL);

  /* The current directory removed: the rooting fails. */
  CHECK(rmdir(dir) == 0);
  CHECK(zorv_fs_new_auto() == NULL);
  CHECK(chdir(start) == 0);
  free(start);

  zorv_log_config* log = zorv_log_config_new();
  CHECK(log != NULL);
  zorv_log_config_free(log);
  zorv_log_config_free(NULL);
  CHECK_DONE("c fs and log");
}
