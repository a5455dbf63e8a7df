# Every library the core links, gathered into one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(RABBITMQ REQUIRED IMPORTED_TARGET librabbitmq)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)

add_library(zorv_deps INTERFACE)
add_library(zorv::deps ALIAS zorv_deps)
target_link_libraries(zorv_deps INTERFACE
  Threads::Threads Boost::headers Boost::url OpenSSL::SSL OpenSSL::Crypto
  nlohmann_json::nlohmann_json yaml-cpp fmt::fmt SQLite::SQLite3
  PkgConfig::TOMLPP PkgConfig::RE2 PkgConfig::HIREDIS PkgConfig::RABBITMQ
  PkgConfig::LIBPQ PkgConfig::MARIADB PkgConfig::ICU ${CMAKE_DL_LIBS})
# libcurl's headers only: the HTTP client opens the library when first used.
target_include_directories(zorv_deps INTERFACE ${CURL_INCLUDE_DIRS})
target_compile_definitions(zorv_deps INTERFACE BOOST_ASIO_NO_DEPRECATED)
