// A gRPC echo server for the client benchmark: every method returns the
// request message unchanged. Listens on 127.0.0.1 at an ephemeral port,
// prints the port, and stops when its standard input closes.
//
// One thread drives one completion queue and serves every call: it is also
// the thread that polls the socket, so a request is read, answered and
// written without handing work to another thread. What the benchmark then
// measures is the clients, not the server's thread hops.
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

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
        if (ok)
          stream_.WriteAndFinish(message_, grpc::WriteOptions(), grpc::Status::OK, this);
        else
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
  grpc::AsyncGenericService service;
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterAsyncGenericService(&service);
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
