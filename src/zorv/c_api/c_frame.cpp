#include "zorv/c_api/c_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zorv/base/utf8.h"

namespace zorv::c_api {

void fatal(std::string_view what) noexcept {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

std::optional<std::string_view> read_c_string(const char* s) noexcept {
  if (!s) return std::nullopt;
  std::string_view text(s);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

char* new_c_string(std::string_view text) noexcept {
  // A C string ends at its first NUL: a text holding one cannot be returned whole.
  if (text.find('\0') != std::string_view::npos) return nullptr;
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) fatal("zorv: memory allocation failed");
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace zorv::c_api
