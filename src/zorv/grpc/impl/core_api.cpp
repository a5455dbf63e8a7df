#include "zorv/grpc/impl/core_api.h"

#include <dlfcn.h>

#include <type_traits>

namespace zorv::grpc::impl {

const CoreApi* core_api(std::string* why) {
  static CoreApi api;
  static std::string failure;
  static const bool ok = [] {
    void* lib = dlopen("libgrpc.so.29", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* e = dlerror();
      failure = std::string("gRPC is not available: ") + (e ? e : "dlopen failed");
      return false;
    }
    const char* missing = nullptr;
    // dlsym on the handle also searches the libraries libgrpc depends on (libgpr).
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      if (!fn && !missing) missing = name;
    };
    sym(api.init, "grpc_init");
    sym(api.insecure_credentials_create, "grpc_insecure_credentials_create");
    sym(api.ssl_credentials_create, "grpc_ssl_credentials_create");
    sym(api.channel_credentials_release, "grpc_channel_credentials_release");
    sym(api.channel_create, "grpc_channel_create");
    sym(api.channel_destroy, "grpc_channel_destroy");
    sym(api.channel_check_connectivity_state, "grpc_channel_check_connectivity_state");
    sym(api.channel_watch_connectivity_state, "grpc_channel_watch_connectivity_state");
    sym(api.channel_create_call, "grpc_channel_create_call");
    sym(api.call_start_batch, "grpc_call_start_batch");
    sym(api.call_cancel_with_status, "grpc_call_cancel_with_status");
    sym(api.call_unref, "grpc_call_unref");
    sym(api.completion_queue_create_for_pluck, "grpc_completion_queue_create_for_pluck");
    sym(api.completion_queue_pluck, "grpc_completion_queue_pluck");
    sym(api.completion_queue_shutdown, "grpc_completion_queue_shutdown");
    sym(api.completion_queue_destroy, "grpc_completion_queue_destroy");
    sym(api.raw_byte_buffer_create, "grpc_raw_byte_buffer_create");
    sym(api.byte_buffer_destroy, "grpc_byte_buffer_destroy");
    sym(api.byte_buffer_reader_init, "grpc_byte_buffer_reader_init");
    sym(api.byte_buffer_reader_next, "grpc_byte_buffer_reader_next");
    sym(api.byte_buffer_reader_destroy, "grpc_byte_buffer_reader_destroy");
    sym(api.slice_from_copied_buffer, "grpc_slice_from_copied_buffer");
    sym(api.slice_unref, "grpc_slice_unref");
    sym(api.metadata_array_init, "grpc_metadata_array_init");
    sym(api.metadata_array_destroy, "grpc_metadata_array_destroy");
    sym(api.now, "gpr_now");
    sym(api.time_add, "gpr_time_add");
    sym(api.time_from_millis, "gpr_time_from_millis");
    sym(api.inf_future, "gpr_inf_future");
    if (missing) {
      failure = std::string("gRPC is not available: the function ") + missing + " is missing";
      return false;
    }
    // Never shut down: gRPC's own threads serve every channel of the process.
    api.init();
    return true;
  }();
  if (!ok && why) *why = failure;
  return ok ? &api : nullptr;
}

}  // namespace zorv::grpc::impl
