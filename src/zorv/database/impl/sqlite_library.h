// libsqlite3, opened on first use.
//
// The SQLite engine calls SQLite's functions by their own names, as declared
// by <sqlite3.h>; impl/sqlite_library.cpp defines those names as hidden
// functions that call through the shared libsqlite3, opened when the first
// database is opened. Call `sqlite_library()` before the first SQLite
// function: the others end the process with the failure text otherwise.
//
// It is the system's shared libsqlite3 on purpose: Python's sqlite3 module
// loads the same file, and two copies of SQLite in one process would not see
// each other's POSIX locks on a shared database file.
#pragma once

#include <expected>
#include <string>

namespace zorv::database::impl {

// Opens libsqlite3 once; fails with "libsqlite3 is not available: {why}".
// Thread-safe.
std::expected<void, std::string> sqlite_library();

}  // namespace zorv::database::impl
