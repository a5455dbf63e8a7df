/* Opens the library with dlopen in a process that has no Python loaded. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  char* (*version)(void) = (char* (*)(void))dlsym(h, "zorv_version");
  void (*string_free)(char*) = (void (*)(char*))dlsym(h, "zorv_string_free");
  if (!version || !string_free) return 1;
  char* v = version();
  int ok = v && strcmp(v, "0.1.8-beta.3") == 0;
  string_free(v);
  if (!ok) return 1;
  if (dlsym(h, "PyInit_zorv") == NULL) return 1;
  puts("c dlopen: ok");
  return 0;
}
