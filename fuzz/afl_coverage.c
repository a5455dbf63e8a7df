// Edge coverage for afl-fuzz from GCC's -fsanitize-coverage=trace-pc (see
// cmake/FuzzEngine.cmake): called at the start of every basic block, it counts
// the edge from the previous block to this one in AFL++'s bitmap, as AFL's
// classic instrumentation does. A block is known by its address, the same in
// every child of one fork server.
#include <stdint.h>

// AFL++'s runtime (afl-compiler-rt) points this at the shared 64 KiB map, or
// at a dummy map outside afl-fuzz; a binary without that runtime has none.
extern uint8_t* __afl_area_ptr __attribute__((weak));

static __thread uintptr_t previous;

__attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined)) void
__sanitizer_cov_trace_pc(void) {
  const uintptr_t block = ((uintptr_t)__builtin_return_address(0) * UINT64_C(0x9E3779B97F4A7C15)) >> 48;
  if (&__afl_area_ptr) __afl_area_ptr[block ^ previous]++;
  previous = block >> 1;
}
