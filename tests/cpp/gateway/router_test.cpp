/*
 * Checks how Router counts and clears routes, how it behaves when a lock is poisoned, and what the
 * handler supplied by Route::create answers. The route list and the cache have separate locks, and
 * the tests poison one at a time to show which operations depend on it.
 */
#include "zorv/gateway/router.h"

#include <gtest/gtest.h>

namespace zorv::gateway {
namespace {

TEST(Router, CountsRoutesInOrderOfAdditionDuplicatesIncluded) {
  Router r;
  EXPECT_EQ(r.route_count(), 0u);
  r.add_route(Route::create("GET", "/a"));
  r.add_route(Route::create("GET", "/a"));
  // Methods differing only in case, and even empty strings, are accepted and counted, which gives
  // 4.
  r.add_route(Route::create("get", "/a"));
  r.add_route(Route::create("", ""));
  EXPECT_EQ(r.route_count(), 4u);
}

TEST(Router, ClearEmptiesAndCountingStartsAgain) {
  Router r;
  r.clear();
  EXPECT_EQ(r.route_count(), 0u);
  r.add_route(Route::create("POST", "/x"));
  r.clear();
  EXPECT_EQ(r.route_count(), 0u);
  r.add_route(Route::create("PUT", "/y"));
  EXPECT_EQ(r.route_count(), 1u);
  EXPECT_EQ(r.cache_size_for_test(), 0u);
}

TEST(Router, PoisonedListLockMakesEverythingANoOp) {
  Router r;
  r.add_route(Route::create("GET", "/a"));
  r.poison_routes_for_test();
  // One route was added, so 0 here means the list cannot be read, not that it is empty.
  EXPECT_EQ(r.route_count(), 0u);
  r.add_route(Route::create("GET", "/b"));
  r.clear();
  EXPECT_EQ(r.route_count(), 0u);
}

TEST(Router, PoisonedCacheLockStillAppendsButDoesNotClear) {
  Router r;
  r.add_route(Route::create("GET", "/a"));
  r.poison_cache_for_test();
  r.add_route(Route::create("GET", "/b"));
  // Adding needs only the list lock to succeed, so the count goes from 1 to 2. Clearing leaves the
  // list alone when the cache lock is poisoned, so the routes never vanish while the cache stays.
  EXPECT_EQ(r.route_count(), 2u);
  r.clear();
  EXPECT_EQ(r.route_count(), 2u);
}

TEST(DefaultHandler, AnswersHelloOnItsFirstRun) {
  auto route = Route::create("GET", "/");
  ASSERT_TRUE(route.handler);
  EXPECT_TRUE(route.middleware.empty());
  GatewayRequest request;
  // The handler is called directly, bypassing route matching, so a path other than "/" gets the
  // same answer.
  request.path = "/anything";
  auto pending = route.handler->call(request);
  // Readiness is checked first because await is called on the moved object, which should not be
  // used afterwards.
  EXPECT_TRUE(pending.is_ready());
  GatewayResponse response = std::move(pending).await();
  EXPECT_EQ(response.status_code, 200);
  EXPECT_EQ(response.body, "Hello from ZORV Python!");
  EXPECT_EQ(response.body.size(), 23u);
  EXPECT_TRUE(response.headers.empty());
  EXPECT_TRUE(response.content_type.empty());
}

}  // namespace
}  // namespace zorv::gateway
