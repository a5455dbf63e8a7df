// The PostgreSQL engine over libpq: one PGconn per pooled connection, every
// statement prepared once per connection (an LRU of 100 names), parameters
// sent as binary jsonb (SQL NULL for JSON null), results read in text form
// and converted by column type. Connections are non-blocking: every wait on
// the server is a poll() with the call's deadline, so a stalled server fails
// the call instead of holding its thread forever.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <list>
#include <unordered_map>

#include "zorv/database/engines.h"
#include "zorv/database/impl/basic_backend.h"
#include "zorv/database/impl/libpq_api.h"
#include "zorv/rt/process_fork.h"
#include "zorv/util/json.h"
#include "zorv/util/number_parse.h"
#include "zorv/util/text.h"
#include "zorv/util/url.h"

namespace zorv::database {
namespace {

using impl::Fetch;
using impl::LibPq;
using impl::Outcome;

using Clock = std::chrono::steady_clock;

constexpr std::size_t kStatementCacheSize = 100;
constexpr unsigned kJsonbOid = 3802;
constexpr std::chrono::milliseconds kConnectTimeoutCap{10'000};

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// Waits until `fd` is ready for `events`; false once the deadline has passed.
// Errors and hang-ups count as ready: libpq reads them on its next call.
bool wait_socket(int fd, short events, Clock::time_point deadline) {
  if (fd < 0) return true;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;
  }
}

// libpq texts end in new lines and carry tabs; one line reads better in a message.
std::string one_line(const char* text) {
  std::string out;
  bool space = false;
  for (const char* p = text ? text : ""; *p; ++p) {
    char c = *p;
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::optional<Json> hex_bytes(std::string_view text) {
  if (!text.starts_with("\\x") || text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Json arr = Json::array();
  for (std::size_t i = 2; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    arr.push_back(static_cast<std::uint64_t>(hi * 16 + lo));
  }
  return arr;
}

// A text-format value of type `oid`; absent for types without a reading.
std::optional<Json> convert_value(unsigned oid, std::string_view text) {
  switch (oid) {
    case 20:  // int8
    case 21:  // int2
    case 23:  // int4
    case 26:  // oid
    {
      auto v = util::parse_i64(text);
      if (!v) return std::nullopt;
      return Json(*v);
    }
    case 700:  // float4
    case 701:  // float8
    {
      auto v = util::parse_f64(text);
      if (!v) return std::nullopt;
      if (!std::isfinite(*v)) return Json(nullptr);
      return Json(*v);
    }
    case 16:  // bool
      if (text == "t") return Json(true);
      if (text == "f") return Json(false);
      return std::nullopt;
    case 17:  // bytea, hex output
      return hex_bytes(text);
    case 114:   // json
    case 3802:  // jsonb
    {
      auto v = util::json_parse(text);
      if (!v) return std::nullopt;
      return std::move(*v);
    }
    case 18:    // "char"
    case 19:    // name
    case 25:    // text
    case 705:   // unknown
    case 1042:  // bpchar
    case 1043:  // varchar
    case 1700:  // numeric: text keeps every digit
    case 2950:  // uuid
    case 1082:  // date
    case 1083:  // time
    case 1114:  // timestamp
    case 1184:  // timestamptz
    case 1186:  // interval
    case 1266:  // timetz
      if (!util::is_valid_utf8(text)) return std::nullopt;
      return Json(std::string(text));
    default:
      return std::nullopt;
  }
}

class PgConn {
 public:
  static constexpr const char* kWord = "PostgreSQL";

  // `c` is connected and non-blocking; `timeout` bounds each call's waits.
  PgConn(const LibPq& pq, PGconn* c, std::chrono::milliseconds timeout) : pq_(pq), c_(c), timeout_(timeout) {}
  // Non-blocking, so the farewell message never waits on a stalled server.
  // In a child made by fork(), PQfinish would send Terminate on the parent's
  // socket and the server would end the parent's session: only the child's
  // copy of the socket is closed, and the PGconn is left unfreed on purpose.
  ~PgConn() {
    if (!stamp_.inherited()) {
      pq_.PQfinish(c_);
    } else if (const int fd = pq_.PQsocket(c_); fd >= 0) {
      ::close(fd);
    }
  }

  std::expected<Outcome, std::string> run(std::string_view sql, const Params* params, Fetch fetch) {
    if (stamp_.inherited()) return std::unexpected(std::string(impl::kInheritedText));
    if (dead_) return std::unexpected(dead_text());
    const auto deadline = Clock::now() + timeout_;
    const int n = params ? static_cast<int>(params->size()) : 0;
    auto name = prepared(sql, n, deadline);
    if (!name) return std::unexpected(std::move(name.error()));
    std::vector<std::string> bodies(static_cast<std::size_t>(n));
    std::vector<const char*> values(static_cast<std::size_t>(n));
    std::vector<int> lengths(static_cast<std::size_t>(n)), formats(static_cast<std::size_t>(n), 1);
    for (int i = 0; i < n; ++i) {
      const Json& v = (*params)[static_cast<std::size_t>(i)];
      if (v.is_null()) {
        values[i] = nullptr;  // SQL NULL
        continue;
      }
      bodies[i] = "\x01" + util::json_compact(v);  // jsonb binary: version 1, then the text
      values[i] = bodies[i].data();
      lengths[i] = static_cast<int>(bodies[i].size());
    }
    auto res = await(
        pq_.PQsendQueryPrepared(c_, name->c_str(), n, values.data(), lengths.data(), formats.data(), 0), deadline);
    if (!res) return std::unexpected(std::move(res.error()));
    std::expected<Outcome, std::string> out = collect(*res, fetch);
    pq_.PQclear(*res);
    return out;
  }

  std::expected<void, std::string> control(const char* sql) {
    if (stamp_.inherited()) return std::unexpected(std::string(impl::kInheritedText));
    if (dead_) return std::unexpected(dead_text());
    auto awaited = await(pq_.PQsendQuery(c_, sql), Clock::now() + timeout_);
    if (!awaited) return std::unexpected(std::move(awaited.error()));
    PGresult* res = *awaited;
    auto st = res ? pq_.PQresultStatus(res) : PGRES_FATAL_ERROR;
    std::expected<void, std::string> out;
    if (st != PGRES_COMMAND_OK) out = std::unexpected(result_error(res));
    pq_.PQclear(res);
    return out;
  }

  // No round trip: an idle connection has nothing to read unless the server
  // has ended it (a termination notice, or end of file).
  bool healthy() {
    if (stamp_.inherited()) return false;
    if (pq_.PQstatus(c_) != CONNECTION_OK || pq_.PQtransactionStatus(c_) != PQTRANS_IDLE) return false;
    pollfd p{pq_.PQsocket(c_), POLLIN, 0};
    if (p.fd < 0) return false;
    int rc = ::poll(&p, 1, 0);
    return rc == 0;
  }
  bool broken() const {
    return dead_ || stamp_.inherited() || pq_.PQstatus(c_) != CONNECTION_OK || pq_.PQtransactionStatus(c_) != PQTRANS_IDLE;
  }

 private:
  std::string dead_text() const {
    return "the connection was closed after the server did not answer within " + duration_text(timeout_);
  }

  // Sends what a PQsend* call queued and collects its results, every wait
  // bounded by `deadline`. Keeps the last result, or the first error, as
  // PQexec does; null when the command gave none. A transport failure or the
  // deadline leaves the connection dead.
  std::expected<PGresult*, std::string> await(int sent, Clock::time_point deadline) {
    auto failed = [&] {
      dead_ = dead_ || pq_.PQstatus(c_) != CONNECTION_OK;
      return std::unexpected(one_line(pq_.PQerrorMessage(c_)));
    };
    auto timed_out = [&] {
      dead_ = true;
      return std::unexpected("the server did not answer within " + duration_text(timeout_) +
                             "; the connection is closed");
    };
    if (!sent) return failed();
    for (;;) {
      const int flushed = pq_.PQflush(c_);
      if (flushed == 0) break;
      if (flushed < 0) return failed();
      if (!wait_socket(pq_.PQsocket(c_), POLLIN | POLLOUT, deadline)) return timed_out();
      if (!pq_.PQconsumeInput(c_)) return failed();
    }
    PGresult* kept = nullptr;
    for (;;) {
      while (pq_.PQisBusy(c_)) {
        if (!wait_socket(pq_.PQsocket(c_), POLLIN, deadline)) {
          pq_.PQclear(kept);
          return timed_out();
        }
        if (!pq_.PQconsumeInput(c_)) {
          pq_.PQclear(kept);
          return failed();
        }
      }
      PGresult* res = pq_.PQgetResult(c_);
      if (!res) break;
      const auto st = pq_.PQresultStatus(res);
      const bool error = st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE;
      if (kept && !error && (pq_.PQresultStatus(kept) == PGRES_FATAL_ERROR ||
                             pq_.PQresultStatus(kept) == PGRES_BAD_RESPONSE)) {
        pq_.PQclear(res);
      } else {
        pq_.PQclear(kept);
        kept = res;
      }
      // COPY hands the connection to the caller: no further result follows.
      if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) break;
      if (pq_.PQstatus(c_) == CONNECTION_BAD) break;
    }
    return kept;
  }

  std::string result_error(PGresult* res) const {
    if (res) {
      const char* primary = pq_.PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
      const char* state = pq_.PQresultErrorField(res, PG_DIAG_SQLSTATE);
      if (primary) {
        std::string text = primary;
        if (state) text += std::string(" (SQLSTATE ") + state + ")";
        return text;
      }
      std::string text = one_line(pq_.PQresultErrorMessage(res));
      if (!text.empty()) return text;
    }
    return one_line(pq_.PQerrorMessage(c_));
  }

  std::expected<Outcome, std::string> collect(PGresult* res, Fetch fetch) const {
    auto st = res ? pq_.PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_EMPTY_QUERY) {
      Outcome out;
      out.affected = util::parse_u64(pq_.PQcmdTuples(res)).value_or(0);
      return out;
    }
    if (st != PGRES_TUPLES_OK) return std::unexpected(result_error(res));
    Outcome out;
    out.affected = util::parse_u64(pq_.PQcmdTuples(res)).value_or(0);
    if (fetch == Fetch::None) return out;
    const int rows = pq_.PQntuples(res), cols = pq_.PQnfields(res);
    auto names = std::make_shared<std::vector<std::string>>();
    std::vector<unsigned> types;
    for (int j = 0; j < cols; ++j) {
      names->emplace_back(pq_.PQfname(res, j));
      types.push_back(pq_.PQftype(res, j));
    }
    ColumnNames shared = std::move(names);
    const int take = fetch == Fetch::First ? std::min(rows, 1) : rows;
    out.rows.reserve(static_cast<std::size_t>(take));
    for (int i = 0; i < take; ++i) {
      std::vector<std::optional<Json>> values;
      values.reserve(static_cast<std::size_t>(cols));
      for (int j = 0; j < cols; ++j) {
        if (pq_.PQgetisnull(res, i, j)) {
          values.emplace_back();
          continue;
        }
        std::string_view text(pq_.PQgetvalue(res, i, j), static_cast<std::size_t>(pq_.PQgetlength(res, i, j)));
        values.push_back(convert_value(types[static_cast<std::size_t>(j)], text));
      }
      out.rows.emplace_back(shared, std::move(values));
    }
    return out;
  }

  // The name of `sql` prepared with `nparams` jsonb parameters.
  std::expected<std::string, std::string> prepared(std::string_view sql, int nparams, Clock::time_point deadline) {
    std::string key = std::to_string(nparams) + ":" + std::string(sql);
    if (auto it = index_.find(key); it != index_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->second;
    }
    std::string name = "zorv_s" + std::to_string(++sequence_);
    std::vector<Oid> types(static_cast<std::size_t>(nparams), kJsonbOid);
    std::string text(sql);
    auto awaited = await(pq_.PQsendPrepare(c_, name.c_str(), text.c_str(), nparams, types.data()), deadline);
    if (!awaited) return std::unexpected(std::move(awaited.error()));
    PGresult* res = *awaited;
    auto st = res ? pq_.PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK) {
      std::string why = result_error(res);
      pq_.PQclear(res);
      return std::unexpected(std::move(why));
    }
    pq_.PQclear(res);
    lru_.emplace_front(key, name);
    index_[lru_.front().first] = lru_.begin();
    if (lru_.size() > kStatementCacheSize) {
      std::expected<PGresult*, std::string> r = nullptr;
      // Deallocation can wait for a moment outside a failed transaction.
      if (pq_.PQtransactionStatus(c_) == PQTRANS_IDLE) {
        r = await(pq_.PQsendQuery(c_, ("DEALLOCATE " + lru_.back().second).c_str()), deadline);
        if (r) pq_.PQclear(*r);
      }
      index_.erase(lru_.back().first);
      lru_.pop_back();
      if (!r && dead_) return std::unexpected(std::move(r.error()));
    }
    return name;
  }

  const LibPq& pq_;
  PGconn* c_;
  rt::ProcessStamp stamp_;
  std::chrono::milliseconds timeout_;
  bool dead_ = false;
  std::uint64_t sequence_ = 0;
  std::list<std::pair<std::string, std::string>> lru_;
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> index_;
};

// What libpq may be given as its host: empty (the default socket), a socket
// directory, or names and addresses joined by commas. Anything else may be a
// URL or a password put in the wrong field, which libpq would quote back.
bool usable_hosts(std::string_view hosts) {
  if (hosts.empty() || hosts.front() == '/') return true;
  for (std::size_t start = 0;;) {
    const std::size_t comma = hosts.find(',', start);
    if (!util::is_host(hosts.substr(start, comma == std::string_view::npos ? comma : comma - start))) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// libpq quotes a name it could not look up, and such a name may be a
// password written where the host goes.
std::string without_unresolved_hosts(std::string text, std::string_view hosts) {
  if (text.find("could not translate host name") == std::string::npos) return text;
  for (std::size_t start = 0;;) {
    const std::size_t comma = hosts.find(',', start);
    text = util::hide_unresolved_host(std::move(text),
                                      hosts.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return text;
    start = comma + 1;
  }
}

const char* ssl_mode_word(SslMode mode) {
  switch (mode) {
    case SslMode::Disable:
      return "disable";
    case SslMode::Require:
      return "require";
    case SslMode::Prefer:
    default:
      return "prefer";
  }
}

}  // namespace

OpenResult open_postgres(const DatabaseConfig& config, QueryCounter counter, const impl::PoolSettings& settings) {
  std::string why;
  const LibPq* pq = impl::libpq(&why);
  if (!pq) return std::unexpected(std::move(why));
  if (!usable_hosts(config.host)) return std::unexpected(std::string("malformed host"));
  const std::string port = std::to_string(config.port);
  const std::string sslmode = ssl_mode_word(config.ssl_mode);
  const auto timeout = settings.server_timeout;
  const auto connect_timeout = std::min(timeout, kConnectTimeoutCap);
  auto connect = [pq, config, port, sslmode, timeout,
                  connect_timeout]() -> std::expected<std::unique_ptr<PgConn>, std::string> {
    // Separate parameters, expand_dbname 0: no value can add options.
    const char* keys[] = {"host",     "port",    "dbname",          "user",
                          "password", "sslmode", "client_encoding", "options",
                          "keepalives", "keepalives_idle", "application_name", nullptr};
    const char* values[] = {config.host.c_str(),
                            port.c_str(),
                            config.database.c_str(),
                            config.username.c_str(),
                            config.password.c_str(),
                            sslmode.c_str(),
                            "UTF8",
                            "-c bytea_output=hex -c DateStyle=ISO",
                            "1",
                            "30",
                            "zorv",
                            nullptr};
    const auto deadline = Clock::now() + connect_timeout;
    PGconn* c = pq->PQconnectStartParams(keys, values, 0);
    if (!c) return std::unexpected(std::string("out of memory"));
    auto give_up = [&](std::string text) {
      pq->PQfinish(c);
      return std::unexpected(std::move(text));
    };
    // libpq quotes the host as given: an address's zone is never shown.
    auto driver_text = [&] {
      return util::hide_zones(without_unresolved_hosts(one_line(pq->PQerrorMessage(c)), config.host));
    };
    if (pq->PQstatus(c) == CONNECTION_BAD) return give_up(driver_text());
    // Writing first, as libpq asks after a successful start.
    for (PostgresPollingStatusType st = PGRES_POLLING_WRITING; st != PGRES_POLLING_OK;) {
      if (st == PGRES_POLLING_FAILED) return give_up(driver_text());
      const short events = st == PGRES_POLLING_READING ? POLLIN : POLLOUT;
      if (!wait_socket(pq->PQsocket(c), events, deadline))
        return give_up("the server did not complete the connection within " + duration_text(connect_timeout));
      st = pq->PQconnectPoll(c);
    }
    if (pq->PQsetnonblocking(c, 1) != 0) return give_up(one_line(pq->PQerrorMessage(c)));
    // Server notices (NOTICE, WARNING) are not errors; they stay off stderr.
    pq->PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return std::make_unique<PgConn>(*pq, c, timeout);
  };
  return impl::open_backend<PgConn>(DatabaseType::Postgres, config, std::move(counter), std::move(connect),
                                    settings);
}

}  // namespace zorv::database
