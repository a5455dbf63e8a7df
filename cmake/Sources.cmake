# Source sets by convention, so a subsystem adds files without touching CMake:
#   src/zorv/<subsystem>/**.cpp        -> zorv_core (plain C++)
#   src/zorv/**/py_*.cpp, python/      -> the Python binding
#   src/zorv/java/, src/zorv/c_api/    -> JNI natives and C functions
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src/zorv)
file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${_src}/*.cpp)
set(ZORV_CORE_SOURCES "")
set(ZORV_BINDING_SOURCES "")
foreach(f IN LISTS _all)
  get_filename_component(name ${f} NAME)
  if(f MATCHES "^${_src}/(python|java|c_api)/" OR name MATCHES "^py_")
    list(APPEND ZORV_BINDING_SOURCES ${f})
  else()
    list(APPEND ZORV_CORE_SOURCES ${f})
  endif()
endforeach()
