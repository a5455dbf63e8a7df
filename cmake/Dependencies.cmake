# Third-party libraries, found once; each folder links the ones it calls
# (the zorv_libs_<folder> lists of cmake/Sources.cmake).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(YAMLCPP REQUIRED yaml-cpp)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(RABBITMQ REQUIRED IMPORTED_TARGET librabbitmq)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)

# libcurl's headers only: the HTTP client opens the library when first used.
add_library(zorv_curl_headers INTERFACE)
add_library(zorv::curl_headers ALIAS zorv_curl_headers)
target_include_directories(zorv_curl_headers INTERFACE ${CURL_INCLUDE_DIRS})

# librabbitmq's headers only: clients/rabbitmq_library.cpp opens the library
# (and the OpenSSL it brings) when the first AMQP connection is made.
add_library(zorv_rabbitmq_headers INTERFACE)
add_library(zorv::rabbitmq_headers ALIAS zorv_rabbitmq_headers)
target_include_directories(zorv_rabbitmq_headers INTERFACE ${RABBITMQ_INCLUDE_DIRS})

# ICU's headers only: the folders that need ICU open libicuuc on first use.
add_library(zorv_icu_headers INTERFACE)
add_library(zorv::icu_headers ALIAS zorv_icu_headers)
target_include_directories(zorv_icu_headers INTERFACE ${ICU_INCLUDE_DIRS})

# SQLite's headers only: database/sqlite_library.cpp opens the shared
# libsqlite3 on first use. It must be the shared one: a second copy of SQLite
# in the process (Python's sqlite3 module loads libsqlite3) would not see the
# first one's POSIX locks on a shared database file.
add_library(zorv_sqlite_headers INTERFACE)
add_library(zorv::sqlite_headers ALIAS zorv_sqlite_headers)
target_include_directories(zorv_sqlite_headers INTERFACE ${SQLite3_INCLUDE_DIRS})

# libpq's and MariaDB Connector/C's headers only: the database engines open
# the libraries when a database is first opened.
add_library(zorv_pq_headers INTERFACE)
add_library(zorv::pq_headers ALIAS zorv_pq_headers)
target_include_directories(zorv_pq_headers INTERFACE ${LIBPQ_INCLUDE_DIRS})
add_library(zorv_mariadb_headers INTERFACE)
add_library(zorv::mariadb_headers ALIAS zorv_mariadb_headers)
target_include_directories(zorv_mariadb_headers INTERFACE ${MARIADB_INCLUDE_DIRS})

# ---- Linked in ----------------------------------------------------------------
# Every shared library the module needs is mapped and relocated at
# `import zorv`, a millisecond or more each, so the module needs only libstdc++
# and libc (libstdc++ stays shared: lazily opened C++ libraries such as grpc++
# share it with us). A position-independent archive is linked in and hidden by
# --exclude-libs; the rest are compiled in or opened when first used.
function(zorv_static_archive var name)
  find_library(${var} NAMES lib${name}.a REQUIRED NO_CACHE)
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()
zorv_static_archive(_hiredis_a hiredis)
set_property(TARGET PkgConfig::HIREDIS PROPERTY INTERFACE_LINK_LIBRARIES ${_hiredis_a})
# Compiled in: toml++ by config/toml_implementation.cpp, Boost.URL by
# clients/boost_url_implementation.cpp. The definitions Boost's shared target
# gave are kept (they only mark declarations) so compile lines stay as they were.
set_property(TARGET PkgConfig::TOMLPP PROPERTY INTERFACE_LINK_LIBRARIES "")
add_library(Boost::url INTERFACE IMPORTED)
set_target_properties(Boost::url PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers
                      INTERFACE_COMPILE_DEFINITIONS "BOOST_URL_NO_LIB;BOOST_URL_DYN_LINK")
# Headers only, opened on first use: libre2 by clients/re2_library.cpp,
# libyaml-cpp by config/yaml_library.cpp (neither archive is
# position-independent enough for a shared object).
set_property(TARGET PkgConfig::RE2 PROPERTY INTERFACE_LINK_LIBRARIES "")
add_library(yaml-cpp INTERFACE IMPORTED)
set_target_properties(yaml-cpp PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${YAMLCPP_INCLUDE_DIRS}")
