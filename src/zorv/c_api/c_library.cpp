// Library-wide C functions. The interface keeps no global state, so init and
// cleanup have nothing to do; they exist for callers that expect the pair.
#include <cstdlib>

#include "zorv.h"
#include "zorv/c_api/c_frame.h"

using namespace zorv::c_api;

ZORV_C_API int zorv_init(void) { return 0; }

ZORV_C_API void zorv_cleanup(void) {}

ZORV_C_API char* zorv_version(void) { return new_c_string(kVersion); }

ZORV_C_API void zorv_string_free(char* s) { std::free(s); }
