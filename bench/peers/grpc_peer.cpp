// Native clients for the gRPC server rows of grpc_bench.py, so that both
// servers are driven by the same kind of program (the grpcio Python channel
// costs several times a C++ client and swings from run to run), and the
// floor's peer. Loopback only.
//
//   grpc_peer own PORT SIZE    a plain TCP client speaking our server's
//                              framing: "Say" with SIZE bytes, the whole
//                              answer read into a buffer kept for the run.
//   grpc_peer grpc PORT SIZE   a grpc++ client (generic stub, its completion
//                              queue polled by this thread): unary
//                              /bench.Echo/Say with a message of SIZE bytes.
//   grpc_peer floor PORT SIZE  the floor of that echo: SIZE bytes to the
//                              floor peer and SIZE bytes back.
// Each connects, makes one call and checks its answer, prints "ready"; then
// for each stdin line "K" makes K calls one after another and prints the
// seconds they took, on its own steady clock; ends at stdin's end of file.
//
//   grpc_peer floor-peer       listens on 127.0.0.1, prints the port; per
//                              exchange on a connection: an 8-byte head (the
//                              request's and the answer's lengths, big
//                              endian), the request; answers that many bytes
//                              (at least one, so that every exchange ends in
//                              something its caller waits for). Ends at
//                              stdin's end of file.
//
// The floor is the least this machine does for the exchange: request and
// answer sit in buffers kept for the run, on huge pages (as our servers ask
// for their large buffers), and nothing else happens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "grpc_peer: %s: %s\n", what, errno ? std::strerror(errno) : "failed");
  std::exit(1);
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Our server's answer around the message: its head, the message's 4-byte
// prefix (a zero, then the length in three bytes), and after it the trailer.
constexpr std::string_view kOwnHead = "HTTP/2.0 200 OK\r\ncontent-type: application/grpc\r\n\r\n";
constexpr std::size_t kOwnPrefix = 4;
constexpr std::size_t kOwnAround = kOwnHead.size() + kOwnPrefix + std::string_view("\r\ngrpc-status: 0\r\n\r\n").size();

// `n` bytes (at least one) on huge pages, faulted in.
char* huge_buffer(std::size_t n) {
  const std::size_t size = (n + kHugePage) & ~(kHugePage - 1);
  void* p = std::aligned_alloc(kHugePage, size);
  if (!p) die("aligned_alloc");
  ::madvise(p, size, MADV_HUGEPAGE);
  std::memset(p, 'z', size);
  return static_cast<char*>(p);
}

void read_exact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) die("recv");
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

// Writes two pieces whole, in as few sends as the socket takes.
void send_two(int fd, const char* a, std::size_t an, const char* b, std::size_t bn) {
  iovec iov[2] = {{const_cast<char*>(a), an}, {const_cast<char*>(b), bn}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = 2;
  while (msg.msg_iovlen > 0) {
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die("send");
    auto left = static_cast<std::size_t>(n);
    while (msg.msg_iovlen > 0 && left >= msg.msg_iov->iov_len) {
      left -= msg.msg_iov->iov_len;
      ++msg.msg_iov;
      --msg.msg_iovlen;
    }
    if (msg.msg_iovlen > 0) {
      msg.msg_iov->iov_base = static_cast<char*>(msg.msg_iov->iov_base) + left;
      msg.msg_iov->iov_len -= left;
    }
  }
}

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A call to our server: the request and its head in one send (a head sent
// alone would wait for the server's delayed acknowledgement).
class OwnCall {
 public:
  OwnCall(int port, std::size_t size) : fd_(connect_to(port)), answer_(kOwnAround + size) {
    request_ = ":path /bench.Echo/Say\r\ncontent-length: " + std::to_string(size) + "\r\n\r\n";
    request_.append(size, 'y');
  }
  ~OwnCall() { ::close(fd_); }
  OwnCall(const OwnCall&) = delete;
  OwnCall& operator=(const OwnCall&) = delete;

  void operator()() {
    send_two(fd_, request_.data(), request_.size(), nullptr, 0);
    read_exact(fd_, answer_.data(), answer_.size());
    if (std::string_view(answer_.data(), kOwnHead.size()) != kOwnHead) die("our server's answer");
  }
  bool answer_is_request() const {
    const std::size_t size = answer_.size() - kOwnAround;
    return std::memcmp(answer_.data() + kOwnHead.size() + kOwnPrefix, request_.data() + request_.size() - size, size) == 0;
  }

 private:
  int fd_;
  std::string request_;
  std::vector<char> answer_;
};

class GrpcCall {
 public:
  GrpcCall(int port, std::size_t size) : size_(size) {
    grpc::ChannelArguments args;
    args.SetMaxSendMessageSize(-1);
    args.SetMaxReceiveMessageSize(-1);
    stub_ = std::make_unique<grpc::GenericStub>(
        grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args));
    grpc::Slice slice(std::string(size, 'y'));
    request_ = grpc::ByteBuffer(&slice, 1);  // a copy per call only takes a reference
  }
  ~GrpcCall() {
    cq_.Shutdown();
    void* tag;
    bool ok;
    while (cq_.Next(&tag, &ok)) {
    }
  }
  GrpcCall(const GrpcCall&) = delete;
  GrpcCall& operator=(const GrpcCall&) = delete;

  void operator()() {
    grpc::ClientContext context;
    auto call = stub_->PrepareUnaryCall(&context, "/bench.Echo/Say", request_, &cq_);
    call->StartCall();
    grpc::Status status;
    answer_.Clear();
    call->Finish(&answer_, &status, this);
    void* tag = nullptr;
    bool ok = false;
    if (!cq_.Next(&tag, &ok) || tag != this || !ok) die("grpc completion");
    if (!status.ok()) {
      std::fprintf(stderr, "grpc_peer: call failed: %s\n", status.error_message().c_str());
      std::exit(1);
    }
    if (answer_.Length() != size_) die("grpc answer size");
  }
  bool answer_is_request() {
    grpc::Slice got;
    if (!answer_.DumpToSingleSlice(&got).ok()) return false;
    return got.size() == size_ && std::all_of(got.begin(), got.end(), [](std::uint8_t c) { return c == 'y'; });
  }

 private:
  std::size_t size_;
  std::unique_ptr<grpc::GenericStub> stub_;
  grpc::CompletionQueue cq_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer answer_;
};

class FloorCall {
 public:
  FloorCall(int port, std::size_t size)
      : fd_(connect_to(port)), size_(size), request_(huge_buffer(size)), answer_(huge_buffer(size)) {
    const std::uint32_t n = htonl(static_cast<std::uint32_t>(size));
    std::memcpy(head_, &n, 4);
    std::memcpy(head_ + 4, &n, 4);
  }
  ~FloorCall() {
    ::close(fd_);
    std::free(request_);
    std::free(answer_);
  }
  FloorCall(const FloorCall&) = delete;
  FloorCall& operator=(const FloorCall&) = delete;

  void operator()() {
    send_two(fd_, head_, sizeof head_, request_, size_);
    read_exact(fd_, answer_, size_ ? size_ : 1);
  }
  bool answer_is_request() const { return true; }  // the peer's bytes are its own

 private:
  int fd_;
  std::size_t size_;
  char head_[8];
  char* request_;
  char* answer_;
};

template <class Call>
int drive(int port, std::size_t size) {
  Call call(port, size);
  call();
  if (!call.answer_is_request()) die("the answer is not the request");
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    const long n = std::strtol(line.c_str(), nullptr, 10);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) call();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.9f\n", took.count());
    std::fflush(stdout);
  }
  return 0;
}

void floor_exchange(int fd) {
  std::size_t in_room = 0, out_room = 0;
  char* in = nullptr;
  char* out = nullptr;
  for (;;) {
    unsigned char head[8];
    std::size_t got = 0;
    while (got < sizeof head) {
      ssize_t n = ::recv(fd, head + got, sizeof head - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        return;  // the caller is done
      }
      got += static_cast<std::size_t>(n);
    }
    std::uint32_t request, answer;
    std::memcpy(&request, head, 4);
    std::memcpy(&answer, head + 4, 4);
    request = ntohl(request);
    answer = std::max<std::uint32_t>(ntohl(answer), 1);
    if (request > in_room) {
      std::free(in);
      in = huge_buffer(in_room = request);
    }
    if (answer > out_room) {
      std::free(out);
      out = huge_buffer(out_room = answer);
    }
    read_exact(fd, in, request);
    send_two(fd, out, answer, nullptr, 0);
  }
}

int floor_peer() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) die("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 16) != 0) die("bind");
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::cout << ntohs(a.sin_port) << std::endl;
  std::thread([listener] {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread(floor_exchange, fd).detach();
    }
  }).detach();
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  ::_exit(0);  // the exchanges' threads end with the process
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "floor-peer" && argc == 2) return floor_peer();
  if (argc != 4 || (mode != "own" && mode != "grpc" && mode != "floor")) {
    std::fprintf(stderr, "usage: grpc_peer own|grpc|floor PORT SIZE | grpc_peer floor-peer\n");
    return 2;
  }
  const int port = std::atoi(argv[2]);
  const auto size = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
  if (mode == "own") return drive<OwnCall>(port, size);
  if (mode == "grpc") return drive<GrpcCall>(port, size);
  return drive<FloorCall>(port, size);
}
