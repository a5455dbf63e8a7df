// RE2, opened on first use.
//
// Callers use RE2 as declared by <re2/re2.h>. The few RE2 entry points this
// library calls (the two constructors, the destructor, Match, FullMatchN and
// PartialMatchN) are defined in this folder as hidden functions of RE2's own
// symbol names that call through a lazily opened libre2, so a process that
// never compiles a pattern never loads it. RE2's inline members read the
// object as the header lays it out, which is the installed library's layout.
//
// With libre2 missing, constructing an RE2 throws clients::LibraryUnavailable
// (lazy_forward.h) with its message; `re2_library()` says beforehand, so a
// caller can return the message as an error instead.
#pragma once

#include <expected>
#include <string>

namespace zorv::clients {

// Opens libre2 once; fails with "libre2 is not available: {why}". Thread-safe.
std::expected<void, std::string> re2_library();

}  // namespace zorv::clients
