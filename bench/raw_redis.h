// hiredis called directly, as the anchor of the Redis benchmarks: one
// blocking context on the server of ZORV_TEST_REDIS_URL, authenticated.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <hiredis/hiredis.h>

#include "zorv/clients/redis_connection.h"

namespace bench {

struct RawRedis {
  redisContext* c = nullptr;
  std::string error;  // why there is no context

  RawRedis() {
    const char* url = std::getenv("ZORV_TEST_REDIS_URL");
    if (!url || !*url) {
      error = "ZORV_TEST_REDIS_URL is not set";
      return;
    }
    auto parsed = zorv::clients::parse_redis_url(url);
    if (!parsed) {
      error = parsed.error().message();
      return;
    }
    timeval tv{10, 0};
    c = redisConnectWithTimeout(parsed->host.c_str(), parsed->port, tv);
    if (!c || c->err) {
      error = "cannot connect";
      return;
    }
    redisSetTimeout(c, tv);
    if (!parsed->password.empty()) {
      redisReply* r = parsed->username.empty() ? run({"AUTH", parsed->password})
                                               : run({"AUTH", parsed->username, parsed->password});
      if (!r || r->type == REDIS_REPLY_ERROR) error = "AUTH failed";
      if (r) freeReplyObject(r);
    }
  }
  ~RawRedis() {
    if (c) redisFree(c);
  }
  bool ok() const { return error.empty(); }

  // The reply (the caller frees it), or null on a transport failure.
  redisReply* run(std::initializer_list<std::string> argv) {
    std::vector<const char*> p;
    std::vector<size_t> l;
    for (const auto& a : argv) p.push_back(a.data()), l.push_back(a.size());
    return static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(p.size()), p.data(), l.data()));
  }
};

}  // namespace bench
