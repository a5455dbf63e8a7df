// c_api/ — the zorv_ C functions declared in include/zorv.h, one file per
// family. Uses: every folder. Start reading at c_frame.h.
//
// The frame every zorv_ C function stands on.
//
// Objects handed to C are heap objects of an opaque struct declared in
// include/zorv.h and defined in the family's .cpp as a wrapper around the
// C++ value (`struct zorv_config { zorv::Config value; };`). The library
// keeps no registry of them. No C++ exception crosses into the caller: a
// body runs inside `c_guarded`, which ends the process on any exception
// (memory exhausted, an internal fault), as the interface promises.
//
// How a subsystem adds its C functions:
//   1. include/zorv.h: in a section of its own, the opaque typedef and each
//      function with one line on what it returns, who owns it and when it is
//      NULL;
//   2. one file src/zorv/c_api/c_<family>.cpp that defines the opaque struct
//      and the functions, each `ZORV_C_API zorv_x* zorv_x_new(void) { return
//      c_guarded([] { return new zorv_x{...}; }); }`, and `_free` as
//      `delete` (NULL is fine);
//   3. text in: read_c_string(s) gives the text or nothing (NULL or invalid
//      UTF-8): then return NULL and create nothing; text out: new_c_string,
//      which gives NULL for a text holding a NUL byte.
#pragma once

#include <exception>
#include <new>
#include <optional>
#include <string_view>

#define ZORV_C_API extern "C" __attribute__((visibility("default")))

namespace zorv::c_api {

inline constexpr std::string_view kVersion = "0.1.8-beta.3";

// Writes `what` to standard error and ends the process.
[[noreturn]] void fatal(std::string_view what) noexcept;

// Runs a function's body; any C++ exception ends the process.
template <class F>
auto c_guarded(F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    fatal("zorv: memory allocation failed");
  } catch (const std::exception& e) {
    fatal(e.what());
  } catch (...) {
    fatal("zorv: unknown internal failure");
  }
}

// The text of a C string argument: nothing for NULL or bytes that are not
// valid UTF-8 (nothing is replaced). The view borrows the caller's bytes.
std::optional<std::string_view> read_c_string(const char* s) noexcept;

// A new NUL-terminated copy (malloc'd, released by zorv_string_free), or
// NULL when `text` holds a NUL byte. Ends the process when memory is out.
char* new_c_string(std::string_view text) noexcept;

}  // namespace zorv::c_api
