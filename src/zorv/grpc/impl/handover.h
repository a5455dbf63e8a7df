// Hand-overs through gRPC, told to ThreadSanitizer.
//
// gRPC passes the objects we give it (a lent request's owner, a socket
// mutator) between its threads through synchronisation of its own, which
// ThreadSanitizer cannot see: the library is not built with it. Each such
// object holds a Handover and goes through `hand_over` once it is made and
// after each use on a thread of gRPC's, and each callback from gRPC begins
// with `take_over`; the detector then sees every use of that object ordered
// after its last, and nothing between unrelated objects. In a build without
// the detector it is empty and does nothing.
// Include only in .cpp files of this folder.
#pragma once

#include <atomic>

namespace zorv::grpc::impl {

#if defined(__SANITIZE_THREAD__)
class Handover {
 public:
  void hand_over() noexcept { order_.fetch_add(1, std::memory_order_release); }
  void take_over() noexcept { order_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::atomic<unsigned> order_{0};
};
#else
class Handover {
 public:
  void hand_over() noexcept {}
  void take_over() noexcept {}
};
#endif

}  // namespace zorv::grpc::impl
