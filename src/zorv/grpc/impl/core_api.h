// The functions of gRPC's C core that the client uses, opened on first use.
//
// libgrpc is not linked: loading it and the libraries it brings costs tens of
// milliseconds, which every `import zorv` would pay. `core_api()` opens it
// through the lazy loader of clients/ on first use, resolves every function
// and calls grpc_init(); the library then stays loaded for the process.
// Include only in .cpp files of this folder.
#pragma once

#include <grpc/byte_buffer.h>
#include <grpc/byte_buffer_reader.h>
#include <grpc/grpc.h>
#include <grpc/grpc_security.h>
#include <grpc/slice.h>
#include <grpc/support/sync.h>
#include <grpc/support/time.h>

#include <string>
#include <string_view>

namespace zorv::grpc::impl {

struct CoreApi {
  void (*init)();
  const char* (*version_string)();
  grpc_channel_credentials* (*insecure_credentials_create)();
  grpc_channel_credentials* (*ssl_credentials_create)(const char*, grpc_ssl_pem_key_cert_pair*,
                                                      const verify_peer_options*, void*);
  void (*channel_credentials_release)(grpc_channel_credentials*);
  grpc_channel* (*channel_create)(const char*, grpc_channel_credentials*, const grpc_channel_args*);
  void (*channel_destroy)(grpc_channel*);
  grpc_connectivity_state (*channel_check_connectivity_state)(grpc_channel*, int);
  void (*channel_watch_connectivity_state)(grpc_channel*, grpc_connectivity_state, gpr_timespec,
                                           grpc_completion_queue*, void*);
  grpc_call* (*channel_create_call)(grpc_channel*, grpc_call*, uint32_t, grpc_completion_queue*, grpc_slice,
                                    const grpc_slice*, gpr_timespec, void*);
  grpc_call_error (*call_start_batch)(grpc_call*, const grpc_op*, size_t, void*, void*);
  grpc_call_error (*call_cancel_with_status)(grpc_call*, grpc_status_code, const char*, void*);
  void (*call_unref)(grpc_call*);
  grpc_completion_queue* (*completion_queue_create_for_pluck)(void*);
  grpc_event (*completion_queue_pluck)(grpc_completion_queue*, void*, gpr_timespec, void*);
  void (*completion_queue_shutdown)(grpc_completion_queue*);
  void (*completion_queue_destroy)(grpc_completion_queue*);
  grpc_byte_buffer* (*raw_byte_buffer_create)(grpc_slice*, size_t);
  void (*byte_buffer_destroy)(grpc_byte_buffer*);
  int (*byte_buffer_reader_init)(grpc_byte_buffer_reader*, grpc_byte_buffer*);
  int (*byte_buffer_reader_next)(grpc_byte_buffer_reader*, grpc_slice*);
  void (*byte_buffer_reader_destroy)(grpc_byte_buffer_reader*);
  grpc_slice (*slice_from_copied_buffer)(const char*, size_t);
  grpc_slice (*slice_malloc)(size_t);
  grpc_slice (*slice_new_with_user_data)(void*, size_t, void (*)(void*), void*);
  void (*slice_unref)(grpc_slice);
  void (*metadata_array_init)(grpc_metadata_array*);
  void (*metadata_array_destroy)(grpc_metadata_array*);
  gpr_timespec (*now)(gpr_clock_type);
  gpr_timespec (*time_add)(gpr_timespec, gpr_timespec);
  gpr_timespec (*time_from_millis)(int64_t, gpr_clock_type);
  gpr_timespec (*inf_future)(gpr_clock_type);
  void (*ref_init)(gpr_refcount*, int);
  void (*ref)(gpr_refcount*);
  int (*unref)(gpr_refcount*);
  // OpenSSL's, which libgrpc brings along: where the system trust store lies.
  const char* (*default_cert_file_env)();
  const char* (*default_cert_file)();
};

// Why gRPC cannot run in a process forked after gRPC started in its parent
// (or an earlier ancestor).
inline constexpr std::string_view kForkedText =
    "gRPC was started before this process was forked from its parent and cannot run in it: make the gRPC "
    "clients after the fork, and use none before it";

// The opened library, or null with `why` set ("gRPC is not available: ...",
// or kForkedText in a process forked after gRPC started).
// Thread-safe; the first call pays for loading.
const CoreApi* core_api(std::string* why);

}  // namespace zorv::grpc::impl
