#include "zorv/clients/lazy_library.h"

#include <dlfcn.h>

#include <cstring>

namespace zorv::clients::detail {

std::string open_lazy_library(const char* display_name, const std::vector<const char*>& files,
                              const std::vector<LazySymbol>& symbols, void* table) {
  const std::string prefix = std::string(display_name) + " is not available: ";
  void* handle = nullptr;
  std::string first_error;
  for (const char* file : files) {
    handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    if (first_error.empty()) {
      const char* e = ::dlerror();
      first_error = e ? e : std::string(file) + ": dlopen failed";
    }
  }
  if (!handle) return prefix + (first_error.empty() ? "no file to open" : first_error);
  auto* base = static_cast<unsigned char*>(table);
  for (const LazySymbol& s : symbols) {
    void* address = ::dlsym(handle, s.name);
    if (!address) {
      // The handle stays open: a half-resolved table is never handed out, and
      // closing could unload what another table of the same file still uses.
      return prefix + "function " + s.name + " is missing";
    }
    std::memcpy(base + s.offset, &address, sizeof address);
  }
  return {};
}

}  // namespace zorv::clients::detail
