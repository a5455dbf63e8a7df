// Our WebSocket server for the large-message rows of ws_bench.py, as a C++
// caller makes it: the Python configuration keeps max_message_size at its
// default of 64 KiB, so a peer's 1 MiB message could not be echoed there.
// Loopback only.
//
//   ws_zorv_server MAX_MESSAGE  starts a server on 127.0.0.1 that takes
//                               messages up to MAX_MESSAGE bytes, prints its
//                               port; on each stdin line:
//                                 "count"      prints the number of sessions;
//                                 "send SIZE"  broadcasts one binary message
//                                              of SIZE bytes, prints the
//                                              number of sessions that took it.
//                               Stops at stdin's end of file.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "zorv/ws/server.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::atoll(argv[1]) < 1) {
    std::fprintf(stderr, "usage: ws_zorv_server MAX_MESSAGE\n");
    return 2;
  }
  zorv::ws::ServerConfig config;
  config.port = 0;
  config.max_message_size = static_cast<std::uint64_t>(std::atoll(argv[1]));
  zorv::ws::Server server(config);
  if (!server.start()) {
    std::fprintf(stderr, "ws_zorv_server: the server did not start\n");
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(server.local_ports().at(0)));
  std::fflush(stdout);
  std::string line;
  std::string message;
  while (std::getline(std::cin, line)) {
    if (line == "count") {
      std::printf("%llu\n", static_cast<unsigned long long>(server.active_session_count()));
    } else if (line.rfind("send ", 0) == 0) {
      const auto size = static_cast<std::size_t>(std::atoll(line.c_str() + 5));
      if (message.size() != size) message.assign(size, 'x');
      std::printf("%llu\n", static_cast<unsigned long long>(server.broadcast(message)));
    }
    std::fflush(stdout);
  }
  (void)server.stop();
  return 0;
}
