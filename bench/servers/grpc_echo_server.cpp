// A gRPC server for the client benchmark. Method "Drop" answers an empty
// message, "Fill" a BytesValue of 1 MiB, every other method returns the
// request message unchanged. Messages of any size are taken. Listens on
// 127.0.0.1 at an ephemeral port, prints the port, and stops when its
// standard input closes.
//
// One thread drives one completion queue and serves every call: it is also
// the thread that polls the socket, so a request is read, answered and
// written without handing work to another thread. What the benchmark then
// measures is the clients, not the server's thread hops.
//
// For the same reason the server's allocator keeps what it frees: by
// default it hands the pages of each large request's read buffers back to
// the system and faults them in again for the next one, which cost more
// than the client under test and varied fivefold from call to call.
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <malloc.h>

#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr std::size_t kFillSize = 1024 * 1024;

// The answer of "Fill": field 1, its varint length, the bytes.
grpc::ByteBuffer fill_message() {
  std::string m = "\x0A";
  for (std::size_t len = kFillSize; ; len >>= 7) {
    if (len < 0x80) {
      m += static_cast<char>(len);
      break;
    }
    m += static_cast<char>((len & 0x7F) | 0x80);
  }
  m.append(kFillSize, 'f');
  grpc::Slice slice(m);
  return grpc::ByteBuffer(&slice, 1);
}

// Shared by every call: a copy of a ByteBuffer only takes references.
const grpc::ByteBuffer& filled() {
  static const grpc::ByteBuffer message = fill_message();
  return message;
}

bool method_is(const std::string& path, std::string_view name) {
  return path.size() > name.size() && path.ends_with(name) && path[path.size() - name.size() - 1] == '/';
}

// One call: wait for it, read its one message, answer it and finish.
class EchoCall {
 public:
  EchoCall(grpc::AsyncGenericService& service, grpc::ServerCompletionQueue& cq)
      : service_(service), cq_(cq), stream_(&context_) {
    service_.RequestCall(&context_, &stream_, &cq_, &cq_, this);
  }

  // Takes the completion of the step last started; deletes itself after the last one.
  void proceed(bool ok) {
    switch (step_) {
      case Step::kWaiting:
        if (!ok) {  // the server is shutting down
          delete this;
          return;
        }
        new EchoCall(service_, cq_);
        step_ = Step::kReading;
        stream_.Read(&message_, this);
        return;
      case Step::kReading:
        step_ = Step::kFinishing;
        if (ok) {
          if (method_is(context_.method(), "Drop")) {
            grpc::Slice none;
            message_ = grpc::ByteBuffer(&none, 1);
          }
          else if (method_is(context_.method(), "Fill"))
            message_ = filled();
          stream_.WriteAndFinish(message_, grpc::WriteOptions(), grpc::Status::OK, this);
        } else
          stream_.Finish(grpc::Status::OK, this);  // the client sent no message
        return;
      case Step::kFinishing:
        delete this;
        return;
    }
  }

 private:
  enum class Step { kWaiting, kReading, kFinishing };
  grpc::AsyncGenericService& service_;
  grpc::ServerCompletionQueue& cq_;
  grpc::GenericServerContext context_;
  grpc::GenericServerAsyncReaderWriter stream_;
  grpc::ByteBuffer message_;
  Step step_ = Step::kWaiting;
};

}  // namespace

int main() {
  // Fixed thresholds: no trim below 1 GiB of free memory at a heap's top,
  // and blocks below 32 MiB (the largest the allocator takes) from the heaps.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  grpc::AsyncGenericService service;
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterAsyncGenericService(&service);
  builder.SetMaxReceiveMessageSize(-1);
  builder.SetMaxSendMessageSize(-1);
  std::unique_ptr<grpc::ServerCompletionQueue> cq = builder.AddCompletionQueue();
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::cerr << "grpc_echo_server: cannot listen on 127.0.0.1\n";
    return 1;
  }
  new EchoCall(service, *cq);
  std::thread serve([&cq] {
    void* tag = nullptr;
    bool ok = false;
    while (cq->Next(&tag, &ok)) static_cast<EchoCall*>(tag)->proceed(ok);
  });
  std::cout << port << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server->Shutdown();
  cq->Shutdown();
  serve.join();
  return 0;
}
