# Type stubs of the Python module, written from the built module itself
# (cmake/make-python-stubs) into lib/zorv/ beside zorv.abi3.so: __init__.pyi,
# which declares the submodules as attributes (they cannot be imported), and
# py.typed. A directory without __init__.py never
# shadows the extension module at import time; type checkers read it with
# MYPYPATH (or the wheel's copy in site-packages). A sanitizer build's module
# cannot be imported by a plain interpreter, so those trees have no stubs.
if(NOT ZORV_SANITIZE)
  set(ZORV_STUB_DIR ${CMAKE_BINARY_DIR}/lib/zorv)
  add_custom_command(
    OUTPUT ${ZORV_STUB_DIR}/__init__.pyi ${ZORV_STUB_DIR}/py.typed
    COMMAND ${ZORV_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/make-python-stubs ${CMAKE_BINARY_DIR}/lib ${ZORV_STUB_DIR}
    DEPENDS zorv ${CMAKE_CURRENT_SOURCE_DIR}/cmake/make-python-stubs
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Writing the Python stubs of zorv"
    VERBATIM)
  add_custom_target(zorv_stubs ALL DEPENDS ${ZORV_STUB_DIR}/__init__.pyi ${ZORV_STUB_DIR}/py.typed)
endif()
