# ZORV_FUZZ_ENGINE=afl (the tree scripts/fuzz configures, with g++ and the
# sanitizers): every object records edge coverage for afl-fuzz, and the fuzz
# targets run their inputs in process (fuzz/CMakeLists.txt).
#
# GCC's -fsanitize-coverage=trace-pc calls one function at each basic block;
# fuzz/afl_coverage.c counts the edges in AFL++'s shared bitmap. AFL++'s own
# compilers do not fit this tree: its GCC plugin (afl-g++-fast) refuses to load
# into a g++ of another Debian revision than the one it was built with, its
# clang (afl-clang-fast, clang 14) cannot compile the C++23 library code, and
# afl-g++'s assembler instrumentation brings a fork server of its own into the
# objects, started by the first block run, before the driver's: it knows
# neither shared-memory input nor persistent mode, never answers the stop that
# ends an input in process, and every input times out.
#
# Every binary of the tree links the callback; one without AFL++'s runtime
# (a test) records nothing.
set(ZORV_FUZZ_ENGINE "" CACHE STRING "afl: build the fuzz targets for afl-fuzz, coverage in every object")
if(ZORV_FUZZ_ENGINE STREQUAL "afl")
  # Made before the flag below, so the callback itself is not instrumented.
  add_library(zorv_fuzz_coverage STATIC ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/afl_coverage.c)
  link_libraries(zorv_fuzz_coverage)
  add_compile_options(-fsanitize-coverage=trace-pc)
elseif(ZORV_FUZZ_ENGINE)
  message(FATAL_ERROR "ZORV_FUZZ_ENGINE is afl or empty, not '${ZORV_FUZZ_ENGINE}'")
endif()
