# The library's folders, ground floor first. Each folder is one static library
# (zorv_sub_<folder>) linked to the folders it uses and to the third-party
# libraries it calls itself. A folder may include its own headers and those of
# the folders below it that it lists here (and what they list in turn);
# tests/check-includes, run by ctest, fails on any other #include "zorv/...".
#
# Sources are found by convention, so a folder adds files without touching
# CMake (the globs are read when CMake configures, which scripts/build does on
# every build; after adding a file, a bare `ninja` needs `cmake` run first):
#   src/zorv/<folder>/**.cpp         -> zorv_sub_<folder> (plain C++, no Python)
#   src/zorv/**/py_*.cpp, python/    -> the Python binding
#   src/zorv/java/, src/zorv/c_api/  -> JNI natives and C functions
# A py_*.cpp may also include python/ and what python/ lists; java/ and c_api/
# may include every folder.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src/zorv)

set(ZORV_FOLDERS
  base util rt clients
  config fs log observability
  app
  cache queue database auth gateway service_mesh ws grpc protocol module_rpc device validation
  python java c_api)
set(ZORV_BINDING_FOLDERS python java c_api)

# folder -> the folders it includes
set(zorv_deps_base "")
set(zorv_deps_util base)
set(zorv_deps_rt "")
set(zorv_deps_clients base util rt)
set(zorv_deps_config base util rt clients)
set(zorv_deps_fs base util)
set(zorv_deps_log base util rt config fs)
set(zorv_deps_observability base util)
set(zorv_deps_app base util rt config fs log observability)
set(zorv_deps_cache base util rt clients log app)
set(zorv_deps_queue base util rt clients)
set(zorv_deps_database base util rt clients config log app)
set(zorv_deps_auth base util rt clients cache)
set(zorv_deps_gateway base util rt)
set(zorv_deps_service_mesh base util rt clients gateway)
set(zorv_deps_ws base util rt clients)
set(zorv_deps_grpc base util rt clients)
set(zorv_deps_protocol base util rt)
set(zorv_deps_module_rpc base util rt)
set(zorv_deps_device base util rt clients)
set(zorv_deps_validation base util clients)
set(zorv_deps_python base rt)

# folder -> the third-party libraries it links (targets from Dependencies.cmake)
set(zorv_libs_base "")
set(zorv_libs_util nlohmann_json::nlohmann_json)
set(zorv_libs_rt Threads::Threads Boost::headers)
set(zorv_libs_clients zorv::curl_headers zorv::rabbitmq_headers zorv::icu_headers PkgConfig::HIREDIS Boost::url ${CMAKE_DL_LIBS})
set(zorv_libs_config yaml-cpp PkgConfig::TOMLPP nlohmann_json::nlohmann_json)
set(zorv_libs_fs nlohmann_json::nlohmann_json)
set(zorv_libs_log Threads::Threads)
set(zorv_libs_observability Threads::Threads)
set(zorv_libs_app nlohmann_json::nlohmann_json)
set(zorv_libs_cache PkgConfig::RE2 nlohmann_json::nlohmann_json)
set(zorv_libs_queue zorv::rabbitmq_headers nlohmann_json::nlohmann_json)
set(zorv_libs_validation PkgConfig::RE2 zorv::icu_headers nlohmann_json::nlohmann_json)
set(zorv_libs_database zorv::sqlite_headers zorv::pq_headers zorv::mariadb_headers nlohmann_json::nlohmann_json)
set(zorv_libs_auth zorv::icu_headers nlohmann_json::nlohmann_json)
# gRPC: headers only; the client opens libgrpc when first used.
set(zorv_libs_grpc Boost::headers Boost::url ${CMAKE_DL_LIBS})
# WebSocket: OpenSSL is opened on the first "wss" connection (ws/tls_library.cpp).
set(zorv_libs_ws Boost::headers Boost::url Threads::Threads)
set(zorv_libs_service_mesh Boost::headers Boost::url Threads::Threads)

file(GLOB_RECURSE _all ${_src}/*.cpp)
set(ZORV_BINDING_SOURCES "")
foreach(f IN LISTS _all)
  get_filename_component(name ${f} NAME)
  string(REGEX REPLACE "^${_src}/([^/]+)/.*" "\\1" folder ${f})
  if(NOT folder IN_LIST ZORV_FOLDERS)
    message(FATAL_ERROR "${f}: folder '${folder}' is not listed in cmake/Sources.cmake")
  endif()
  if(folder IN_LIST ZORV_BINDING_FOLDERS OR name MATCHES "^py_")
    list(APPEND ZORV_BINDING_SOURCES ${f})
  else()
    list(APPEND _sources_${folder} ${f})
  endif()
endforeach()

add_library(zorv_core INTERFACE)
set(_include_table "")
foreach(sub IN LISTS ZORV_FOLDERS)
  string(JOIN " " _deps ${zorv_deps_${sub}})
  string(APPEND _include_table "${sub}: ${_deps}\n")
  if(sub IN_LIST ZORV_BINDING_FOLDERS)
    continue()
  endif()
  if(_sources_${sub})
    add_library(zorv_sub_${sub} STATIC ${_sources_${sub}})
    set(_scope PUBLIC)
  else()
    add_library(zorv_sub_${sub} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(zorv_sub_${sub} ${_scope} ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_definitions(zorv_sub_${sub} ${_scope} BOOST_ASIO_NO_DEPRECATED)
  foreach(dep IN LISTS zorv_deps_${sub})
    target_link_libraries(zorv_sub_${sub} ${_scope} zorv_sub_${dep})
  endforeach()
  if(zorv_libs_${sub})
    target_link_libraries(zorv_sub_${sub} ${_scope} ${zorv_libs_${sub}})
  endif()
  target_link_libraries(zorv_core INTERFACE zorv_sub_${sub})
endforeach()
# The include check reads this table (folder: the folders it lists).
file(WRITE ${CMAKE_BINARY_DIR}/include-table.txt "${_include_table}")
