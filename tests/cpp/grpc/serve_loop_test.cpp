#include "zorv/grpc/impl/serve_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>

namespace {

using namespace zorv::grpc;
using namespace zorv::grpc::impl;
using Clock = std::chrono::steady_clock;

struct Writers {
  boost::asio::io_context ctx;
  std::shared_ptr<ServeLoop> loop =
      std::make_shared<ServeLoop>(ctx, boost::asio::ip::tcp::acceptor(ctx), ServerLimits{.max_writing_bytes = 10 << 20});
  Clock::time_point t0 = Clock::now();

  std::shared_ptr<Connection> connection() {
    return std::make_shared<Connection>(boost::asio::ip::tcp::socket(ctx), loop);
  }
  // Counts a 6 MiB frame whose write stopped short `ms` after t0.
  bool stalls(const std::shared_ptr<Connection>& c, int ms) {
    return enter_writing(*loop, c, 6 << 20, t0 + std::chrono::milliseconds(ms));
  }
  static bool writing(const std::shared_ptr<Connection>& c) { return c->write_pos.has_value(); }
};

// Which writer goes is decided by when each write stalled, not by the order
// in which the writers got to the loop's lock (a preempted thread gets there late).
TEST(ServeLoopWriters, TheWriterStalledLongestGoesWhateverOrderTheyAreCountedIn) {
  Writers w;
  auto first = w.connection(), second = w.connection(), third = w.connection();
  EXPECT_TRUE(w.stalls(first, 1));
  EXPECT_TRUE(w.stalls(third, 3));  // past the bound: the first goes
  EXPECT_FALSE(Writers::writing(first));
  // The second stalled before the third but is counted after it: it goes itself.
  EXPECT_FALSE(w.stalls(second, 2));
  EXPECT_FALSE(Writers::writing(second));
  EXPECT_TRUE(Writers::writing(third));
  EXPECT_EQ(w.loop->writing_bytes, std::size_t{6} << 20);
}

TEST(ServeLoopWriters, ProgressMovesAWriterBehindThoseThatStalledBefore) {
  Writers w;
  w.loop->limits.max_writing_bytes = 15 << 20;  // two frames fit, three do not
  auto a = w.connection(), b = w.connection(), c = w.connection();
  EXPECT_TRUE(w.stalls(a, 1));
  EXPECT_TRUE(w.stalls(b, 2));
  {
    std::lock_guard l(w.loop->mu);
    EXPECT_TRUE(note_progress_locked(*w.loop, a, w.t0 + std::chrono::milliseconds(4)));
  }
  // Over the bound now: b stalled longest (a made progress after it).
  EXPECT_TRUE(w.stalls(c, 3));
  EXPECT_FALSE(Writers::writing(b));
  EXPECT_TRUE(Writers::writing(a));
  EXPECT_TRUE(Writers::writing(c));
}

}  // namespace
