#include "zorv/rt/send_progress.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace zorv::rt {
namespace {

using namespace std::chrono_literals;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A connected loopback pair: `writer` sends, `reader` receives.
void loopback_pair(Fd& writer, Fd& reader) {
  Fd listener{::socket(AF_INET, SOCK_STREAM, 0)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.fd, 1), 0);
  ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  reader.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(reader.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  writer.fd = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(writer.fd, 0);
}

// Fills the path to the reader until the kernel takes no more.
void fill(int fd) {
  std::vector<char> chunk(1 << 16, 'x');
  while (::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
}

TEST(SendProgress, SeesWhatThePeerTookAndNothingWhenItTakesNothing) {
  Fd writer, reader;
  loopback_pair(writer, reader);
  SendProgress progress;
  progress.restart(writer.fd);
  EXPECT_FALSE(progress.advanced(writer.fd)) << "nothing was written yet";

  // What is in flight lands in the reader's buffer, which then closes its
  // window: from there on the count stands still.
  fill(writer.fd);
  int still = 0;
  for (int i = 0; i < 100 && still < 3; ++i) {
    std::this_thread::sleep_for(100ms);
    still = progress.advanced(writer.fd) ? 0 : still + 1;
  }
  EXPECT_EQ(still, 3) << "the reader took nothing, yet the count kept moving";

  // Reading the whole receive buffer opens the window: the peer took bytes.
  std::vector<char> sink(1 << 20);
  for (int i = 0; i < 8; ++i) (void)::recv(reader.fd, sink.data(), sink.size(), MSG_DONTWAIT);
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    std::this_thread::sleep_for(10ms);
    seen = progress.advanced(writer.fd);
  }
  EXPECT_TRUE(seen);
}

// A peer whose kernel buffers what it is sent without the peer reading it
// drains nothing; one that reads while more waits for room does.
TEST(SendProgress, DrainedCountsOnlyBytesTakenWhileMoreWaited) {
  Fd writer, reader;
  loopback_pair(writer, reader);
  SendProgress progress;
  EXPECT_FALSE(progress.drained(writer.fd, false));
  const char small[100] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::send(writer.fd, small, sizeof small, MSG_NOSIGNAL), 100);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(progress.drained(writer.fd, false)) << "taken into an open window: says nothing of the reader";
  }

  fill(writer.fd);
  int still = 0;
  for (int i = 0; i < 100 && still < 3; ++i) {
    std::this_thread::sleep_for(100ms);
    still = progress.drained(writer.fd, false) ? 0 : still + 1;
  }
  EXPECT_EQ(still, 3) << "the reader reads nothing of the backlog";

  std::vector<char> sink(1 << 20);
  for (int i = 0; i < 8; ++i) (void)::recv(reader.fd, sink.data(), sink.size(), MSG_DONTWAIT);
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    std::this_thread::sleep_for(10ms);
    seen = progress.drained(writer.fd, false);
  }
  EXPECT_TRUE(seen);
}

TEST(SendProgress, ASocketThatIsNotTcpSaysNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(tcp_bytes_acked(fds[0]).has_value());
  SendProgress progress;
  progress.restart(fds[1]);
  EXPECT_FALSE(progress.advanced(fds[1]));
  EXPECT_FALSE(progress.drained(fds[1], true));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(SendProgress, SamplesAQuarterOfTheBoundBetweenTenMillisecondsAndASecond) {
  const struct {
    std::chrono::milliseconds bound, interval;
  } cases[] = {{20ms, 10ms}, {1000ms, 250ms}, {3000ms, 750ms}, {60000ms, 1000ms}};
  for (const auto& c : cases) EXPECT_EQ(progress_sample_interval(c.bound), c.interval) << c.bound.count();
}

}  // namespace
}  // namespace zorv::rt
