// The cache's Redis tests work in a database of their own on the shared test
// server, so FLUSHDB and DBSIZE never meet other subsystems' keys.
#pragma once

#include <string>

namespace zorv::cache::testing {

// `url` with its database path replaced by "/{db}".
inline std::string with_database(const std::string& url, int db) {
  const auto scheme = url.find("://");
  const auto start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto slash = url.find('/', start);
  return (slash == std::string::npos ? url : url.substr(0, slash)) + "/" + std::to_string(db);
}

inline constexpr int kCacheTestDb = 11;

}  // namespace zorv::cache::testing
