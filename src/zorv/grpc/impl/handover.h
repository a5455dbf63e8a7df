// Hand-overs through gRPC, told to ThreadSanitizer.
//
// gRPC passes the objects we give it (a lent request's owner, a socket
// mutator) between its threads through synchronisation of its own, which
// ThreadSanitizer cannot see: the library is not built with it. Each object
// handed to gRPC goes through `hand_over` once it is made and after each use
// on a thread of gRPC's, and each callback from gRPC begins with
// `take_over`; the detector then sees every use of the object ordered after
// the last. One atomic for all (static, so no constructor writes it). In a
// build without the detector both are nothing.
// Include only in .cpp files of this folder.
#pragma once

#include <atomic>

namespace zorv::grpc::impl {

#if defined(__SANITIZE_THREAD__)
inline std::atomic<unsigned> g_handovers{0};
inline void hand_over() noexcept { g_handovers.fetch_add(1, std::memory_order_release); }
inline void take_over() noexcept { g_handovers.fetch_add(1, std::memory_order_acq_rel); }
#else
inline void hand_over() noexcept {}
inline void take_over() noexcept {}
#endif

}  // namespace zorv::grpc::impl
