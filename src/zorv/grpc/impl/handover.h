// Hand-overs through gRPC, told to ThreadSanitizer.
//
// gRPC passes the objects we give it (a lent request's owner, a socket
// mutator) between its threads through synchronisation of its own, which
// ThreadSanitizer cannot see: the library is not built with it. Each such
// object goes through `hand_over` once it is made and after each use on a
// thread of gRPC's, and each callback from gRPC begins with `take_over` of
// it; the detector then sees every use of that object ordered after its
// last, keyed by the object's address alone, so unrelated objects stay
// unordered and nothing is written. In a build without the detector both
// are nothing.
// Include only in .cpp files of this folder.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace zorv::grpc::impl {

#if defined(__SANITIZE_THREAD__)
inline void hand_over(void* object) noexcept { __tsan_release(object); }
inline void take_over(void* object) noexcept { __tsan_acquire(object); }
#else
inline void hand_over(void*) noexcept {}
inline void take_over(void*) noexcept {}
#endif

}  // namespace zorv::grpc::impl
