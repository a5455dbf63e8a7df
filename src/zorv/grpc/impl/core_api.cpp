#include "zorv/grpc/impl/core_api.h"

#include <atomic>
#include <cstdint>

#include "zorv/clients/lazy_library.h"
#include "zorv/rt/process_fork.h"

namespace zorv::grpc::impl {
namespace {

// The process gRPC was started in. A child made by fork() after that has
// none of gRPC's threads and shares its epoll set with the parent: any use
// there would take the parent's events or put its own sockets in the
// parent's set, and gRPC's own fork support (off in this build, and with
// no at-fork handlers registered) does not make it safe either.
std::atomic<std::uint64_t> g_started_generation{0};

// gRPC's own threads then serve every channel of the process; it is never shut down.
std::string start_grpc(const CoreApi& api) {
  g_started_generation.store(rt::fork_generation(), std::memory_order_relaxed);
  api.init();
  return {};
}

// Symbols of libgpr and OpenSSL are found through libgrpc, which depends on them.
const clients::LazyLibrary<CoreApi>& libgrpc() {
  static const clients::LazyLibrary<CoreApi> lib(
      "gRPC", {"libgrpc.so.29"},
      {
          ZORV_LAZY_SYMBOL(CoreApi, init, "grpc_init"),
          ZORV_LAZY_SYMBOL(CoreApi, version_string, "grpc_version_string"),
          ZORV_LAZY_SYMBOL(CoreApi, insecure_credentials_create, "grpc_insecure_credentials_create"),
          ZORV_LAZY_SYMBOL(CoreApi, ssl_credentials_create, "grpc_ssl_credentials_create"),
          ZORV_LAZY_SYMBOL(CoreApi, channel_credentials_release, "grpc_channel_credentials_release"),
          ZORV_LAZY_SYMBOL(CoreApi, channel_create, "grpc_channel_create"),
          ZORV_LAZY_SYMBOL(CoreApi, channel_destroy, "grpc_channel_destroy"),
          ZORV_LAZY_SYMBOL(CoreApi, channel_check_connectivity_state, "grpc_channel_check_connectivity_state"),
          ZORV_LAZY_SYMBOL(CoreApi, channel_watch_connectivity_state, "grpc_channel_watch_connectivity_state"),
          ZORV_LAZY_SYMBOL(CoreApi, channel_create_call, "grpc_channel_create_call"),
          ZORV_LAZY_SYMBOL(CoreApi, call_start_batch, "grpc_call_start_batch"),
          ZORV_LAZY_SYMBOL(CoreApi, call_cancel_with_status, "grpc_call_cancel_with_status"),
          ZORV_LAZY_SYMBOL(CoreApi, call_unref, "grpc_call_unref"),
          ZORV_LAZY_SYMBOL(CoreApi, completion_queue_create_for_pluck, "grpc_completion_queue_create_for_pluck"),
          ZORV_LAZY_SYMBOL(CoreApi, completion_queue_pluck, "grpc_completion_queue_pluck"),
          ZORV_LAZY_SYMBOL(CoreApi, completion_queue_shutdown, "grpc_completion_queue_shutdown"),
          ZORV_LAZY_SYMBOL(CoreApi, completion_queue_destroy, "grpc_completion_queue_destroy"),
          ZORV_LAZY_SYMBOL(CoreApi, raw_byte_buffer_create, "grpc_raw_byte_buffer_create"),
          ZORV_LAZY_SYMBOL(CoreApi, byte_buffer_destroy, "grpc_byte_buffer_destroy"),
          ZORV_LAZY_SYMBOL(CoreApi, byte_buffer_reader_init, "grpc_byte_buffer_reader_init"),
          ZORV_LAZY_SYMBOL(CoreApi, byte_buffer_reader_next, "grpc_byte_buffer_reader_next"),
          ZORV_LAZY_SYMBOL(CoreApi, byte_buffer_reader_destroy, "grpc_byte_buffer_reader_destroy"),
          ZORV_LAZY_SYMBOL(CoreApi, slice_from_copied_buffer, "grpc_slice_from_copied_buffer"),
          ZORV_LAZY_SYMBOL(CoreApi, slice_malloc, "grpc_slice_malloc"),
          ZORV_LAZY_SYMBOL(CoreApi, slice_new_with_user_data, "grpc_slice_new_with_user_data"),
          ZORV_LAZY_SYMBOL(CoreApi, slice_unref, "grpc_slice_unref"),
          ZORV_LAZY_SYMBOL(CoreApi, metadata_array_init, "grpc_metadata_array_init"),
          ZORV_LAZY_SYMBOL(CoreApi, metadata_array_destroy, "grpc_metadata_array_destroy"),
          ZORV_LAZY_SYMBOL(CoreApi, now, "gpr_now"),
          ZORV_LAZY_SYMBOL(CoreApi, time_add, "gpr_time_add"),
          ZORV_LAZY_SYMBOL(CoreApi, time_from_millis, "gpr_time_from_millis"),
          ZORV_LAZY_SYMBOL(CoreApi, inf_future, "gpr_inf_future"),
          ZORV_LAZY_SYMBOL(CoreApi, ref_init, "gpr_ref_init"),
          ZORV_LAZY_SYMBOL(CoreApi, ref, "gpr_ref"),
          ZORV_LAZY_SYMBOL(CoreApi, unref, "gpr_unref"),
          ZORV_LAZY_SYMBOL(CoreApi, default_cert_file_env, "X509_get_default_cert_file_env"),
          ZORV_LAZY_SYMBOL(CoreApi, default_cert_file, "X509_get_default_cert_file")},
      &start_grpc);
  return lib;
}

}  // namespace

const CoreApi* core_api(std::string* why) {
  auto api = libgrpc().get();
  if (!api) {
    if (why) *why = api.error();
    return nullptr;
  }
  if (g_started_generation.load(std::memory_order_relaxed) != rt::fork_generation()) {
    if (why) *why = std::string(kForkedText);
    return nullptr;
  }
  return *api;
}

}  // namespace zorv::grpc::impl
