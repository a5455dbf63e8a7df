// RE2, opened on first use.
//
// Callers use RE2 as declared by <re2/re2.h>. The few RE2 entry points this
// library calls (the two constructors, the destructor, Match, FullMatchN and
// PartialMatchN) are defined in this folder as hidden functions of RE2's own
// symbol names that call through a lazily opened libre2, so a process that
// never compiles a pattern never loads it. RE2's inline members read the
// object as the header lays it out, which is the installed library's layout.
//
// A missing libre2 ends the process with its message at the first call (a
// constructor has no way to fail); `re2_library()` says beforehand.
#pragma once

#include <expected>
#include <string>

namespace zorv::clients {

// Opens libre2 once; fails with "libre2 is not available: {why}". Thread-safe.
std::expected<void, std::string> re2_library();

}  // namespace zorv::clients
