#include "zorv/clients/redis_connection.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <ctime>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <hiredis/hiredis.h>

#include "zorv/util/url.h"
#include "zorv/util/saturating.h"

namespace zorv::clients {

namespace {

Error client_error(std::string text) { return Error::from_redis_error(std::move(text)); }

timeval to_timeval(std::chrono::milliseconds ms) {
  if (ms.count() <= 0) ms = std::chrono::milliseconds(1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// hiredis writes with write(2); a peer that has gone away would raise SIGPIPE
// and kill a host that does not ignore it (a JVM, a C program). The signal is
// blocked once on each thread that talks to Redis and stays blocked; after a
// transport failure, a SIGPIPE our write left pending is taken away, so none
// is delivered later if the host unblocks the signal.
void block_sigpipe_on_this_thread() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  blocked = true;
}

void discard_pending_sigpipe() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  if (sigismember(&pending, SIGPIPE) != 1) return;
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  const timespec zero{0, 0};
  while (sigtimedwait(&pipe_set, nullptr, &zero) == -1 && errno == EINTR) {
  }
}

// The server ended the connection (closed it while idle, restarted): as
// opposed to a timeout, where the command may still be running there.
bool closed_by_server(const redisContext* ctx, int err) {
  return ctx->err == REDIS_ERR_EOF || (ctx->err == REDIS_ERR_IO && (err == ECONNRESET || err == EPIPE));
}

RedisReply convert(const redisReply* r) {
  RedisReply out;
  switch (r->type) {
    case REDIS_REPLY_STRING:
      out.type = RedisReply::Type::String;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.type = RedisReply::Type::Status;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      out.type = RedisReply::Type::Error;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = RedisReply::Type::Integer;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = RedisReply::Type::Array;
      out.elements.reserve(r->elements);
      for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(convert(r->element[i]));
      break;
    default:
      out.type = RedisReply::Type::Nil;
      break;
  }
  return out;
}

// Pointers and lengths of an argument vector, as hiredis takes them.
struct ArgvView {
  template <class Range>
  explicit ArgvView(const Range& argv) {
    for (const auto& a : argv) {
      ptrs.push_back(std::data(a));
      lens.push_back(std::size(a));
    }
  }
  std::vector<const char*> ptrs;
  std::vector<std::size_t> lens;
};

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;

// hiredis reports a socket timeout as EAGAIN's text; say what happened.
std::string transport_text(const redisContext* ctx) {
  std::string text = ctx->errstr[0] ? std::string(ctx->errstr) : std::string("Redis I/O error");
  if (ctx->err == REDIS_ERR_IO && (text == std::strerror(EAGAIN) || text == std::strerror(EWOULDBLOCK)))
    return "Timed out waiting for the server's reply";
  if (ctx->err == REDIS_ERR_EOF) return "Server closed the connection";
  return text;
}

// The socket wait for what is left of a call's time: the full budget while
// little of it has gone (so the socket options rarely change), else the rest.
std::chrono::milliseconds socket_wait(std::chrono::milliseconds budget, std::chrono::steady_clock::time_point deadline) {
  constexpr std::chrono::milliseconds kSlack{50};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left + kSlack >= budget) return budget;
  return std::max(std::chrono::milliseconds(1), left);
}

}  // namespace

struct RedisConnection::Link {
  // The connection's lock: a flag under a mutex and a condition variable, so
  // a waiter can give up at its deadline (std::timed_mutex would do, but its
  // timed lock is invisible to the thread sanitizer CI runs).
  class CallLock {
   public:
    void lock() {
      std::unique_lock guard(mutex_);
      free_.wait(guard, [this] { return !held_; });
      held_ = true;
    }
    bool try_lock_until(std::chrono::steady_clock::time_point deadline) {
      std::unique_lock guard(mutex_);
      if (!free_.wait_until(guard, deadline, [this] { return !held_; })) return false;
      held_ = true;
      return true;
    }
    // Without waiting for the inner mutex either.
    bool try_lock() {
      std::unique_lock guard(mutex_, std::try_to_lock);
      if (!guard.owns_lock() || held_) return false;
      held_ = true;
      return true;
    }
    void unlock() {
      {
        std::lock_guard guard(mutex_);
        held_ = false;
      }
      free_.notify_one();
    }

   private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
  };

  ~Link() { drop(); }
  std::unique_ptr<Link> remake() const { return std::make_unique<Link>(); }
  // In a child: closes the child's copy of the socket, unless a thread of the
  // parent was using the context at the fork; the context is left unfreed
  // (its state may be half-updated by that thread).
  void abandon() noexcept {
    if (ctx && lock.try_lock() && ctx->fd >= 0) ::close(ctx->fd);
  }
  void drop() {
    if (ctx) {
      redisFree(ctx);
      ctx = nullptr;
    }
  }

  CallLock lock;
  redisContext* ctx = nullptr;
  std::chrono::milliseconds socket_timeout{0};  // what the socket is set to now
  bool closed_by_server = false;                // the last failure was EOF or a reset
  std::string last_error;
  std::size_t failed_reconnects = 0;
  std::chrono::steady_clock::time_point next_attempt{};
};

std::string RedisUrl::endpoint() const { return util::shown_endpoint(host, port, true); }

Result<RedisUrl> parse_redis_url(std::string_view text) {
  // What the redactor cannot read is refused before anything else looks at
  // it, so no part of it is ever shown or looked up as a host.
  const util::ShownUrl shown = util::inspect_url(text);
  if (!shown.parsed()) return fail(client_error("Redis URL did not parse: " + std::string(shown.wrong)));
  auto bad = [&](std::string_view why) {
    return fail(client_error("Redis URL did not parse: " + std::string(why) + " (" + util::redact_url(text) + ")"));
  };
  std::string scheme(shown.scheme);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "rediss")
    return fail(client_error("TLS connections (rediss://) are not supported by this build's Redis client (" +
                             util::redact_url(text) + ")"));
  if (scheme != "redis") return bad("the scheme must be redis://");
  // Boost.URL reads no IPv6 zone ("[fe80::1%25eth0]"): it is parsed
  // without it and given back to the host in the form the system takes.
  std::string zone;
  std::string without_zone;
  std::string_view to_parse = text;
  if (const std::size_t mark = shown.host.find("%25"); mark != std::string_view::npos) {
    const std::size_t host_at = static_cast<std::size_t>(shown.host.data() - text.data());
    const std::size_t close = host_at + shown.host.size() - 1;  // the ']'
    zone = std::string(text.substr(host_at + mark + 3, close - (host_at + mark + 3)));
    without_zone = std::string(text.substr(0, host_at + mark)) + std::string(text.substr(close));
    to_parse = without_zone;
  }
  auto parsed = boost::urls::parse_uri(to_parse);
  if (!parsed) return bad("malformed path or query");
  const boost::urls::url_view& u = *parsed;

  RedisUrl out;
  if (u.host_type() == boost::urls::host_type::ipv6) {
    out.host = u.host_ipv6_address().to_string();
    if (!zone.empty()) out.host += "%" + zone;
  } else {
    out.host = u.host_address();
  }
  if (out.host.empty()) return bad("no host");
  if (u.has_port()) {
    auto port_text = u.port();
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 ||
        value > 65535)
      return bad("invalid port");
    out.port = static_cast<std::uint16_t>(value);
  }
  if (u.has_userinfo()) {
    out.username = u.user();
    if (u.has_password()) out.password = u.password();
    // redis://:password@host and redis://password@host both mean "AUTH password".
    if (!u.has_password()) {
      out.password = out.username;
      out.username.clear();
    }
  }
  std::string path = u.path();
  if (!path.empty() && path != "/") {
    std::string_view db(path);
    db.remove_prefix(1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(db.data(), db.data() + db.size(), n);
    // The path is never shown: a password put there would be.
    if (path[0] != '/' || ec != std::errc() || end != db.data() + db.size() || n < 0)
      return bad("invalid database number in the URL path");
    out.db = n;
  }
  return out;
}

RedisConnection::RedisConnection(RedisUrl url, RedisOptions options)
    : url_(std::move(url)),
      options_(std::move(options)),
      endpoint_(url_.endpoint()),
      link_(std::make_unique<rt::PerProcess<Link>>(std::make_unique<Link>())) {}

RedisConnection::~RedisConnection() = default;

Result<std::shared_ptr<RedisConnection>> RedisConnection::connect(std::string_view url, RedisOptions options) {
  auto parsed = parse_redis_url(url);
  if (!parsed) return fail(parsed.error());
  return connect(std::move(*parsed), std::move(options));
}

Result<std::shared_ptr<RedisConnection>> RedisConnection::connect(RedisUrl url, RedisOptions options) {
  if (!util::is_host(url.host)) return fail(client_error("Redis URL did not parse: malformed host"));
  std::shared_ptr<RedisConnection> conn(new RedisConnection(std::move(url), std::move(options)));
  Link& l = conn->link_->get();
  std::lock_guard lock(l.lock);
  // The whole attempt, retries included, fits in one connect timeout: a
  // server that accepts but never answers must not hold the caller for a
  // handshake timeout per retry.
  const auto deadline = std::chrono::steady_clock::now() + conn->options_.connect_timeout;
  Status st = conn->open_locked(l, deadline);
  for (std::size_t i = 0; !st && i < conn->options_.retry_delays.size(); ++i) {
    const auto delay = conn->options_.retry_delays[i];
    if (std::chrono::steady_clock::now() + delay >= deadline) break;
    std::this_thread::sleep_for(delay);
    st = conn->open_locked(l, deadline);
  }
  if (!st) return fail(st.error());
  return conn;
}

Error RedisConnection::busy_error() const {
  return client_error("Timed out waiting for the connection, busy with another command (" + endpoint_ + ")");
}

bool RedisConnection::is_connected() const {
  Link& l = link_->get();
  std::lock_guard lock(l.lock);
  return l.ctx != nullptr;
}

Status RedisConnection::open_locked(Link& l, std::optional<std::chrono::steady_clock::time_point> deadline) {
  l.drop();
  block_sigpipe_on_this_thread();
  // Waits of this attempt: the configured ones, cut to what the deadline leaves.
  auto bounded = [&](std::chrono::milliseconds wait) {
    if (!deadline) return wait;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return std::max(std::chrono::milliseconds(1), std::min(wait, left));
  };
  redisContext* ctx = redisConnectWithTimeout(url_.host.c_str(), url_.port, to_timeval(bounded(options_.connect_timeout)));
  if (!ctx) {
    l.last_error = "Cannot allocate a Redis connection (" + util::shown_endpoint(url_.host, url_.port, false) + ")";
    return fail(client_error(l.last_error));
  }
  if (ctx->err) {
    // hiredis reports a failed name lookup as REDIS_ERR_OTHER; such a name
    // may be a password written where the host goes, so it is not shown.
    const bool resolved = ctx->err != REDIS_ERR_OTHER;
    l.last_error = std::string(ctx->errstr) + " (" +
                  (resolved ? endpoint_ : util::shown_endpoint(url_.host, url_.port, false)) + ")";
    redisFree(ctx);
    return fail(client_error(l.last_error));
  }
  redisSetTimeout(ctx, to_timeval(options_.command_timeout));
  l.socket_timeout = options_.command_timeout;
  redisEnableKeepAlive(ctx);
  l.ctx = ctx;

  auto handshake = [&](std::vector<std::string> argv, std::string_view what) -> Status {
    ArgvView view(argv);
    auto reply = run_locked(l, view.ptrs, view.lens, bounded(options_.command_timeout));
    if (!reply) {
      // Transport failures name the server already; the server's own replies do not.
      const std::string named = " (" + endpoint_ + ")";
      l.last_error = std::string(what) + " failed: " + reply.error().text();
      if (!l.last_error.ends_with(named)) l.last_error += named;
      l.drop();
      return fail(client_error(l.last_error));
    }
    return {};
  };
  if (!url_.password.empty()) {
    std::vector<std::string> auth{"AUTH"};
    if (!url_.username.empty()) auth.push_back(url_.username);
    auth.push_back(url_.password);
    if (auto st = handshake(std::move(auth), "Authentication"); !st) return st;
  }
  if (url_.db != 0) {
    if (auto st = handshake({"SELECT", std::to_string(url_.db)}, "Selecting the database"); !st) return st;
  }
  l.failed_reconnects = 0;
  l.last_error.clear();
  return {};
}

Status RedisConnection::ensure_connected_locked(Link& l, std::chrono::steady_clock::time_point deadline) {
  // A connection the server closed while idle is not looked for here (that
  // would cost a system call per command): the command fails on it and is
  // sent again on a new connection (see `send`).
  if (l.ctx) return {};
  auto now = std::chrono::steady_clock::now();
  if (l.failed_reconnects > 0 && now < l.next_attempt) return fail(client_error(l.last_error));
  // The call's time went on waiting for the connection: that says nothing
  // about the server, so no reconnect failure is counted.
  if (now >= deadline) return fail(client_error("Timed out waiting for the server's reply (" + endpoint_ + ")"));
  Status st = open_locked(l, deadline);
  if (!st) {
    const auto& delays = options_.retry_delays;
    auto delay = delays.empty() ? std::chrono::milliseconds(0)
                                : delays[std::min(l.failed_reconnects, delays.size() - 1)];
    util::saturating_increment(l.failed_reconnects);
    l.next_attempt = std::chrono::steady_clock::now() + delay;
  }
  return st;
}

Result<RedisReply> RedisConnection::run_locked(Link& l, const std::vector<const char*>& argv,
                                               const std::vector<std::size_t>& lens,
                                               std::optional<std::chrono::milliseconds> timeout) {
  block_sigpipe_on_this_thread();
  l.closed_by_server = false;
  // Socket options change only when the wanted timeout does (a queue's
  // receive loop keeps its own).
  const std::chrono::milliseconds wanted = timeout.value_or(options_.command_timeout);
  if (wanted != l.socket_timeout) {
    redisSetTimeout(l.ctx, to_timeval(wanted));
    l.socket_timeout = wanted;
  }
  ReplyPtr reply(static_cast<redisReply*>(
      redisCommandArgv(l.ctx, static_cast<int>(argv.size()), const_cast<const char**>(argv.data()), lens.data())));
  if (!reply) {
    l.closed_by_server = closed_by_server(l.ctx, errno);
    std::string text = transport_text(l.ctx) + " (" + endpoint_ + ")";
    l.drop();
    discard_pending_sigpipe();
    return fail(client_error(std::move(text)));
  }
  if (reply->type == REDIS_REPLY_ERROR) return fail(client_error(std::string(reply->str, reply->len)));
  return convert(reply.get());
}

Result<RedisReply> RedisConnection::send(const std::vector<const char*>& argv, const std::vector<std::size_t>& lens,
                                         std::optional<std::chrono::milliseconds> timeout) {
  if (argv.empty()) return fail(client_error("Empty Redis command"));
  // One deadline for the whole call: waiting for the connection, connecting,
  // sending and reading all count against it.
  const std::chrono::milliseconds budget = timeout.value_or(options_.command_timeout);
  const auto deadline = std::chrono::steady_clock::now() + budget;
  Link& l = link_->get();
  std::unique_lock lock(l.lock, std::defer_lock);
  if (!lock.try_lock_until(deadline)) return fail(busy_error());
  const bool reused = l.ctx != nullptr;
  if (auto st = ensure_connected_locked(l, deadline); !st) return fail(st.error());
  auto reply = run_locked(l, argv, lens, socket_wait(budget, deadline));
  if (!reply && reused && l.closed_by_server) {
    // The server had closed the connection we kept (idle timeout, restart):
    // send the command once more on a new one.
    if (auto st = ensure_connected_locked(l, deadline); !st) return fail(st.error());
    reply = run_locked(l, argv, lens, socket_wait(budget, deadline));
  }
  return reply;
}

Result<RedisReply> RedisConnection::command(std::initializer_list<std::string_view> argv) {
  ArgvView view(argv);
  return send(view.ptrs, view.lens, std::nullopt);
}

Result<RedisReply> RedisConnection::command(const std::vector<std::string>& argv) {
  ArgvView view(argv);
  return send(view.ptrs, view.lens, std::nullopt);
}

Result<RedisReply> RedisConnection::command_with_timeout(const std::vector<std::string>& argv,
                                                         std::chrono::milliseconds timeout) {
  ArgvView view(argv);
  return send(view.ptrs, view.lens, timeout);
}

Result<std::vector<RedisReply>> RedisConnection::pipeline(const std::vector<std::vector<std::string>>& commands) {
  std::vector<RedisReply> out;
  if (commands.empty()) return out;
  for (const auto& argv : commands)
    if (argv.empty()) return fail(client_error("Empty Redis command"));
  const auto deadline = std::chrono::steady_clock::now() + options_.command_timeout;
  Link& l = link_->get();
  std::unique_lock lock(l.lock, std::defer_lock);
  if (!lock.try_lock_until(deadline)) return fail(busy_error());
  const bool reused = l.ctx != nullptr;
  if (auto st = ensure_connected_locked(l, deadline); !st) return fail(st.error());
  auto result = pipeline_locked(l, commands, deadline);
  if (!result && reused && l.closed_by_server) {
    if (auto st = ensure_connected_locked(l, deadline); !st) return fail(st.error());
    result = pipeline_locked(l, commands, deadline);
  }
  return result;
}

Result<std::vector<RedisReply>> RedisConnection::pipeline_locked(Link& l,
                                                                  const std::vector<std::vector<std::string>>& commands,
                                                                  std::chrono::steady_clock::time_point deadline) {
  block_sigpipe_on_this_thread();
  l.closed_by_server = false;
  if (const auto wanted = socket_wait(options_.command_timeout, deadline); wanted != l.socket_timeout) {
    redisSetTimeout(l.ctx, to_timeval(wanted));
    l.socket_timeout = wanted;
  }
  std::vector<RedisReply> out;
  for (const auto& argv : commands) {
    ArgvView view(argv);
    if (redisAppendCommandArgv(l.ctx, static_cast<int>(view.ptrs.size()), view.ptrs.data(), view.lens.data()) !=
        REDIS_OK) {
      std::string text = transport_text(l.ctx) + " (" + endpoint_ + ")";
      l.drop();
      return fail(client_error(std::move(text)));  // nothing was sent
    }
  }
  out.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(l.ctx, &raw) != REDIS_OK || !raw) {
      // Only a connection that ended before the first reply is worth a retry.
      l.closed_by_server = i == 0 && closed_by_server(l.ctx, errno);
      std::string text = transport_text(l.ctx) + " (" + endpoint_ + ")";
      l.drop();
      discard_pending_sigpipe();
      return fail(client_error(std::move(text)));
    }
    ReplyPtr reply(static_cast<redisReply*>(raw));
    out.push_back(convert(reply.get()));
  }
  return out;
}

}  // namespace zorv::clients
