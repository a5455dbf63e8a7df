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
// The user information ends at the last '@', so a password holding '/', '?',
// '#' or '@' is hidden whole ("redis://:a/b@host:1" -> "redis://host:1");
// an '@' after a host and path alone ("http://host/a@b") is kept. Text
// without "://" is treated as starting with its authority ("u:p@host:1" ->
// "host:1"). Never fails.
std::string redact_url(std::string_view url);

}  // namespace zorv::util
