// The one URL redactor: every URL that goes into an error text, log record or
// repr passes through it first. Stateless, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zorv::util {

// `url` without its user information ("user:password@") and without its
// query string and fragment:
//   "redis://:pw@host:6379/0"              -> "redis://host:6379/0"
//   "amqp://guest:guest@mq:5672/%2f?x=1"   -> "amqp://mq:5672/%2f"
//   "https://api.example/cb?code=abc#t=1"  -> "https://api.example/cb"
//   "http://host/a@b"                      -> "http://host/a@b" (a path)
// Text that does not parse as scheme "://" [userinfo "@"] host [":" port],
// or holds another '@' after an authority with a ':' in it, loses
// everything up to its last '@', whatever the scheme part looks like, so a
// password holding '/', '?', '#' or '@', or a URL missing its colon, is
// hidden whole: "redis://:a/b@host:1" -> "redis://host:1",
// "redis://u:1/pw@host:1" -> "redis://host:1", "redis//:pw@host:1" ->
// "host:1". Never fails.
std::string redact_url(std::string_view url);

}  // namespace zorv::util
