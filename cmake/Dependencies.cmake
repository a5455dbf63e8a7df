# Third-party libraries, found once; each folder links the ones it calls
# (the zorv_libs_<folder> lists of cmake/Sources.cmake).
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

# libpq's and MariaDB Connector/C's headers only: the database engines open
# the libraries when a database is first opened.
add_library(zorv_pq_headers INTERFACE)
add_library(zorv::pq_headers ALIAS zorv_pq_headers)
target_include_directories(zorv_pq_headers INTERFACE ${LIBPQ_INCLUDE_DIRS})
add_library(zorv_mariadb_headers INTERFACE)
add_library(zorv::mariadb_headers ALIAS zorv_mariadb_headers)
target_include_directories(zorv_mariadb_headers INTERFACE ${MARIADB_INCLUDE_DIRS})
