// The MySQL engine over MariaDB Connector/C: one MYSQL handle per pooled
// connection, every statement a server-side prepared statement cached per
// connection (LRU of 100), parameters bound as text (NULL for JSON null),
// rows read in the binary protocol and converted by column type.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <unordered_map>

#include "zorv/database/engines.h"
#include "zorv/database/impl/basic_backend.h"
#include "zorv/database/impl/libmariadb_api.h"
#include "zorv/rt/process_fork.h"
#include "zorv/util/json.h"
#include "zorv/util/text.h"
#include "zorv/util/url.h"

namespace zorv::database {
namespace {

using impl::Fetch;
using impl::LibMariaDb;
using impl::Outcome;

constexpr std::size_t kStatementCacheSize = 100;
constexpr unsigned kBinaryCharset = 63;
// Limits the connect wait alone. With a server timeout of 30 s, connecting gets 10 s while reads
// and writes keep 30 s.
constexpr unsigned kConnectTimeoutCapSecs = 10;
constexpr unsigned kSslConnectionError = 2026;  // CR_SSL_CONNECTION_ERROR
constexpr unsigned kUnknownHost = 2005;         // CR_UNKNOWN_HOST
// The session settings every pooled connection runs with.
constexpr const char* kSessionSettings =
    "SET sql_mode = CONCAT_WS(',', NULLIF(@@sql_mode, ''), 'PIPES_AS_CONCAT', 'NO_ENGINE_SUBSTITUTION'), "
    "time_zone = '+00:00'";

// Decides how fetch_rows() binds and converts a column. Integer and Double use fixed-size slots,
// the others a byte buffer. Absent gives an empty optional, the same result as SQL NULL.
enum class Kind { Integer, Double, Bits, Text, Absent };

// Copied from the result metadata when the statement is prepared and cached with it, so a repeated
// query needs no metadata lookup.
struct Column {
  Kind kind;
  enum_field_types type;
  bool is_unsigned;
  unsigned charset;
  bool json;  // a JSON column (MariaDB keeps it as text)
};

// Types not listed, such as decimals, dates, strings and blobs, fall to Text. A decimal therefore
// keeps its exact digits instead of passing through a double.
Kind kind_of(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
      return Kind::Integer;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return Kind::Double;
    case MYSQL_TYPE_BIT:
      return Kind::Bits;
    case MYSQL_TYPE_GEOMETRY:
    case MYSQL_TYPE_NULL:
      return Kind::Absent;
    default:
      return Kind::Text;
  }
}

// Bytes 00 FF become [0, 255]. The loop variable is unsigned so that bytes above 127 do not turn
// negative.
Json byte_array(std::string_view bytes) {
  Json arr = Json::array();
  for (unsigned char c : bytes) arr.push_back(static_cast<std::uint64_t>(c));
  return arr;
}

// Decimals and dates return before the charset test because the server reports the binary charset
// for them as well; without this they would come out as byte arrays.
std::optional<Json> text_value(const Column& c, std::string_view bytes) {
  switch (c.type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return Json(std::string(bytes));
    default:
      break;
  }
  // JSON that does not parse is not an error: it falls through and is treated like other text or
  // bytes.
  if (c.json || c.type == MYSQL_TYPE_JSON) {
    if (auto v = util::json_parse(bytes)) return std::move(*v);
  }
  if (c.charset == kBinaryCharset || !util::is_valid_utf8(bytes)) return byte_array(bytes);
  return Json(std::string(bytes));
}

// BIT: the bytes as a big-endian integer of their width; true or false when
// it lies in -128..127 read as signed, absent otherwise.
std::optional<Json> bits_value(std::string_view bytes) {
  // More than 8 bytes would not fit in the 64-bit accumulator.
  if (bytes.empty() || bytes.size() > 8) return std::nullopt;
  std::uint64_t u = 0;
  for (unsigned char b : bytes) u = (u << 8) | b;
  const unsigned width = static_cast<unsigned>(bytes.size()) * 8;
  // One byte FF gives u = 255 with its top bit set, so v = 255 - 256 = -1 and the result is true.
  // Two bytes 00 80 give v = 128, which is out of range and so absent. Width 64 is handled apart
  // because a shift by 64 is undefined.
  std::int64_t v = width == 64 ? static_cast<std::int64_t>(u)
                               : ((u >> (width - 1)) & 1 ? static_cast<std::int64_t>(u) - (std::int64_t{1} << width)
                                                         : static_cast<std::int64_t>(u));
  if (v < -128 || v > 127) return std::nullopt;
  return Json(v != 0);
}

// An empty `columns` means that the statement returns no result set, and run() relies on this. The
// struct does not close `stmt`; the cache does, on eviction or when the connection is destroyed.
struct Prepared {
  MYSQL_STMT* stmt;
  unsigned long param_count;
  std::vector<Column> columns;
  ColumnNames names;
};

// Owns the MYSQL handle and the statements prepared on it. It takes no lock, so one thread at a
// time may use a connection. Errors that mean the session is lost are remembered in dead_, which
// broken() and healthy() report.
class MySqlConn {
 public:
  static constexpr const char* kWord = "MySQL";

  MySqlConn(const LibMariaDb& my, MYSQL* m) : my_(my), m_(m) {}
  // In a child made by fork(), mysql_stmt_close and mysql_close would send
  // COM_STMT_CLOSE and COM_QUIT on the parent's socket (the server would end
  // the parent's session): only the child's copy of the socket is closed, and
  // the handle is left unfreed on purpose.
  ~MySqlConn() {
    if (stamp_.inherited()) {
      if (const auto fd = my_.mysql_get_socket(m_); static_cast<int>(fd) >= 0) ::close(static_cast<int>(fd));
      return;
    }
    // Statements are closed first, while the handle they were prepared on is still open.
    for (auto& [sql, p] : lru_) my_.mysql_stmt_close(p.stmt);
    my_.mysql_close(m_);
  }

  // Prepares or reuses the statement, binds, executes, then collects either rows or an affected
  // count. Results are freed and drained before a normal return, because the protocol refuses a
  // new command while an earlier result is unread.
  std::expected<Outcome, std::string> run(std::string_view sql, const Params* params, Fetch fetch) {
    if (stamp_.inherited()) return std::unexpected(std::string(impl::kInheritedText));
    auto prepared = prepare(sql);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    Prepared& p = **prepared;
    const std::size_t given = params ? params->size() : 0;
    // Null `params` counts as zero parameters. The connector reads as many binds as the statement
    // has placeholders, so a shorter array would be read past its end.
    if (given != p.param_count)
      return std::unexpected("the statement has " + std::to_string(p.param_count) + " placeholders but " +
                             std::to_string(given) + " parameters were given");
    // Both vectors get their full size now and must not grow afterwards: each bind points into its
    // text and at its own length_value. They also have to outlive the execute call, which reads
    // through those pointers.
    std::vector<std::string> texts(given);
    std::vector<MYSQL_BIND> binds(given);
    for (std::size_t i = 0; i < given; ++i) {
      std::memset(&binds[i], 0, sizeof(MYSQL_BIND));
      const Json& v = (*params)[i];
      if (v.is_null()) {
        binds[i].buffer_type = MYSQL_TYPE_NULL;
        continue;
      }
      texts[i] = parameter_text(v);
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].buffer = texts[i].data();
      binds[i].buffer_length = texts[i].size();
      binds[i].length_value = texts[i].size();
      binds[i].length = &binds[i].length_value;
    }
    if (given > 0 && my_.mysql_stmt_bind_param(p.stmt, binds.data())) return std::unexpected(stmt_error(p.stmt));
    if (my_.mysql_stmt_execute(p.stmt)) return std::unexpected(stmt_error(p.stmt));
    Outcome out;
    if (p.columns.empty()) {
      // Read before drain(), since moving on to a further result replaces the count.
      out.affected = my_.mysql_stmt_affected_rows(p.stmt);
      drain(p.stmt);
      return out;
    }
    auto fetched = fetch_rows(p, fetch, out);
    // Needed after a failed fetch and after Fetch::First too, where unread rows may still be
    // waiting on the connection. The error text was already copied by then, so freeing does not
    // lose it.
    my_.mysql_stmt_free_result(p.stmt);
    drain(p.stmt);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    return out;
  }

  // Sends the text directly, bypassing the statement cache. It reads no result, so `sql` must be a
  // null-terminated statement that returns no rows.
  std::expected<void, std::string> control(const char* sql) {
    if (stamp_.inherited()) return std::unexpected(std::string(impl::kInheritedText));
    if (my_.mysql_real_query(m_, sql, std::strlen(sql))) return std::unexpected(conn_error());
    return {};
  }

  // No round trip: an idle connection has nothing to read unless the server ended it.
  bool healthy() {
    if (broken()) return false;
    pollfd p{static_cast<int>(my_.mysql_get_socket(m_)), POLLIN, 0};
    if (p.fd < 0) return false;
    // With a zero timeout poll returns at once. 0 means a quiet socket; readable data, a hang-up
    // or a poll error all count as unhealthy.
    return ::poll(&p, 1, 0) == 0;
  }
  // A transaction left open also counts, as its uncommitted work and locks would pass to the next
  // user. The flag comes from the status the connector keeps from the server's last reply, so
  // checking it costs no query.
  bool broken() const { return dead_ || stamp_.inherited() || (m_->server_status & SERVER_STATUS_IN_TRANS) != 0; }

 private:
  // One-way: once set, dead_ is not cleared, and the connection stays broken for good.
  void note_errno(unsigned code) {
    // CR_SERVER_GONE_ERROR, CR_SERVER_LOST, CR_SERVER_LOST_EXTENDED
    if (code == 2006 || code == 2013 || code == 2055) dead_ = true;
  }
  // Gives text such as "1146 (42S02): Table 'a.b' doesn't exist". It also records a lost
  // connection, so a statement failure that skips this function would leave a dead connection
  // looking usable.
  std::string stmt_error(MYSQL_STMT* st) {
    unsigned code = my_.mysql_stmt_errno(st);
    note_errno(code);
    return std::to_string(code) + " (" + my_.mysql_stmt_sqlstate(st) + "): " + my_.mysql_stmt_error(st);
  }
  std::string conn_error() {
    unsigned code = my_.mysql_errno(m_);
    note_errno(code);
    return std::to_string(code) + ": " + my_.mysql_error(m_);
  }
  // Results of a procedure call beyond the first are read and dropped.
  void drain(MYSQL_STMT* st) {
    while (my_.mysql_stmt_next_result(st) == 0) my_.mysql_stmt_free_result(st);
  }

  // Binds one slot per column and turns each fetched row into Json values. Fetch::First stops
  // after one row, and Fetch::None counts rows without converting them. On success and failure
  // alike, freeing the result is left to run().
  std::expected<void, std::string> fetch_rows(Prepared& p, Fetch fetch, Outcome& out) {
    const std::size_t n = p.columns.size();
    struct Slot {
      std::int64_t i = 0;
      double d = 0;
      std::vector<char> buf;
      unsigned long length = 0;
      my_bool is_null = 0;
      my_bool error = 0;
    };
    // Sized once and not resized, because the binds hold pointers into the slots.
    std::vector<Slot> slots(n);
    std::vector<MYSQL_BIND> binds(n);
    // Called before the first fetch and again whenever a buffer has been enlarged, to give the
    // connector the current addresses and sizes.
    auto bind_all = [&] {
      for (std::size_t j = 0; j < n; ++j) {
        std::memset(&binds[j], 0, sizeof(MYSQL_BIND));
        auto& s = slots[j];
        auto& b = binds[j];
        b.length = &s.length;
        b.is_null = &s.is_null;
        b.error = &s.error;
        switch (p.columns[j].kind) {
          case Kind::Integer:
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &s.i;
            b.is_unsigned = p.columns[j].is_unsigned;
            break;
          case Kind::Double:
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &s.d;
            break;
          default:
            // Buffers start at 64 bytes and do not shrink, so after one long value later rows of
            // similar size fit without a second read.
            if (s.buf.empty()) s.buf.resize(64);
            b.buffer_type = p.columns[j].kind == Kind::Bits ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
            b.buffer = s.buf.data();
            b.buffer_length = s.buf.size();
            break;
        }
      }
      return my_.mysql_stmt_bind_result(p.stmt, binds.data()) == 0;
    };
    if (!bind_all()) return std::unexpected(stmt_error(p.stmt));
    // Storing brings the whole result to the client first. Fetch::First skips that, as it reads
    // one row and run() discards the rest.
    if (fetch != Fetch::First && my_.mysql_stmt_store_result(p.stmt)) return std::unexpected(stmt_error(p.stmt));
    for (;;) {
      int rc = my_.mysql_stmt_fetch(p.stmt);
      if (rc == MYSQL_NO_DATA) break;
      // MYSQL_DATA_TRUNCATED is let through on purpose: it means that some value was longer than
      // its buffer, which the loop below repairs.
      if (rc == 1) return std::unexpected(stmt_error(p.stmt));
      if (fetch == Fetch::None) {
        ++out.affected;
        continue;
      }
      bool rebind = false;
      for (std::size_t j = 0; j < n; ++j) {
        auto& s = slots[j];
        const Kind k = p.columns[j].kind;
        // `length` holds the full size even when the buffer was too short. A 200-byte value in a
        // 64-byte buffer reports 200, so the buffer grows to 200 and the column is read again from
        // offset 0.
        if (s.is_null || (k != Kind::Text && k != Kind::Bits) || s.length <= s.buf.size()) continue;
        s.buf.resize(s.length);
        binds[j].buffer = s.buf.data();
        binds[j].buffer_length = s.buf.size();
        if (my_.mysql_stmt_fetch_column(p.stmt, &binds[j], static_cast<unsigned>(j), 0))
          return std::unexpected(stmt_error(p.stmt));
        // The resize may have moved the buffer. Without a new bind before the next row,
        // mysql_stmt_fetch would write to the old address.
        rebind = true;
      }
      std::vector<std::optional<Json>> values;
      values.reserve(n);
      for (std::size_t j = 0; j < n; ++j) {
        auto& s = slots[j];
        const Column& c = p.columns[j];
        if (s.is_null) {
          values.emplace_back();
          continue;
        }
        // Absent columns are not enlarged above, so their length can exceed the buffer; the
        // minimum keeps the view inside it. For Integer and Double the view is empty and unused.
        std::string_view bytes(s.buf.data(), std::min<std::size_t>(s.length, s.buf.size()));
        switch (c.kind) {
          case Kind::Integer:
            // Both signs share the signed slot, and the cast restores large values:
            // 18446744073709551615 is stored there as -1.
            if (c.is_unsigned)
              values.emplace_back(Json(static_cast<std::uint64_t>(s.i)));
            else
              values.emplace_back(Json(s.i));
            break;
          case Kind::Double:
            // JSON has no infinity or NaN, so these become an explicit JSON null, unlike SQL NULL,
            // which leaves the optional empty.
            values.emplace_back(std::isfinite(s.d) ? Json(s.d) : Json(nullptr));
            break;
          case Kind::Bits:
            values.push_back(bits_value(bytes));
            break;
          case Kind::Text:
            values.push_back(text_value(c, bytes));
            break;
          case Kind::Absent:
            values.emplace_back();
            break;
        }
      }
      out.rows.emplace_back(p.names, std::move(values));
      if (rebind && !bind_all()) return std::unexpected(stmt_error(p.stmt));
      if (fetch == Fetch::First) break;
    }
    // Fetch::None keeps no rows and has already counted them in the loop.
    if (fetch != Fetch::None) out.affected = out.rows.size();
    return {};
  }

  // The returned pointer leads into the cache. It stays valid while other entries move, but not
  // after a later call evicts this one, so use it before preparing further statements.
  std::expected<Prepared*, std::string> prepare(std::string_view sql) {
    std::string key(sql);
    if (auto it = index_.find(key); it != index_.end()) {
      // Splicing relinks the node without copying it, so the iterator held in index_ stays
      // correct.
      lru_.splice(lru_.begin(), lru_, it->second);
      return &it->second->second;
    }
    MYSQL_STMT* st = my_.mysql_stmt_init(m_);
    if (!st) return std::unexpected(conn_error());
    if (my_.mysql_stmt_prepare(st, sql.data(), sql.size())) {
      // Taken before the close, which frees the statement holding the message.
      std::string why = stmt_error(st);
      my_.mysql_stmt_close(st);
      return std::unexpected(std::move(why));
    }
    Prepared p{st, my_.mysql_stmt_param_count(st), {}, {}};
    // Null metadata means that there is no result set, and `columns` stays empty.
    if (MYSQL_RES* meta = my_.mysql_stmt_result_metadata(st)) {
      const unsigned n = my_.mysql_num_fields(meta);
      MYSQL_FIELD* fields = my_.mysql_fetch_fields(meta);
      auto names = std::make_shared<std::vector<std::string>>();
      for (unsigned j = 0; j < n; ++j) {
        const MYSQL_FIELD& f = fields[j];
        names->emplace_back(f.name, f.name_length);
        MARIADB_CONST_STRING format{nullptr, 0};
        // The column type alone does not reveal JSON that is stored as text; the format attribute
        // does.
        bool json = my_.mariadb_field_attr(&format, &f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && format.str &&
                    std::string_view(format.str, format.length) == "json";
        p.columns.push_back(Column{kind_of(f.type), f.type, (f.flags & UNSIGNED_FLAG) != 0, f.charsetnr, json});
      }
      p.names = std::move(names);
      my_.mysql_free_result(meta);
    }
    lru_.emplace_front(std::move(key), std::move(p));
    // `key` has been moved from by now, so the index takes its copy from the list node.
    index_[lru_.front().first] = lru_.begin();
    // Checked after the insert, so the 101st statement pushes out the least recently used one and
    // not itself. The index entry is erased before pop_back() because its key is read from that
    // node.
    if (lru_.size() > kStatementCacheSize) {
      my_.mysql_stmt_close(lru_.back().second.stmt);
      index_.erase(lru_.back().first);
      lru_.pop_back();
    }
    return &lru_.front().second;
  }

  const LibMariaDb& my_;
  MYSQL* m_;
  rt::ProcessStamp stamp_;
  bool dead_ = false;
  // Most recently used first. Each node owns its open statement, and index_ holds iterators into
  // this list, so both must be changed together.
  std::list<std::pair<std::string, Prepared>> lru_;
  std::unordered_map<std::string, std::list<std::pair<std::string, Prepared>>::iterator> index_;
};


// The connector's timeouts are whole seconds, at least one.
unsigned whole_seconds(std::chrono::milliseconds d) {
  // Rounds up, so 1500 ms becomes 2 s and a short limit does not turn into 0. The upper bound is
  // one day, 86,400 s.
  const auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
  return static_cast<unsigned>(std::clamp<std::int64_t>(s, 1, 86'400));
}

// Makes one attempt with the TLS choice fixed by the caller. On success the caller owns the
// handle; the failure paths close it. The error code travels beside the text so that open_mysql()
// can recognise a TLS failure, and 0 stands for having no handle at all.
std::expected<MYSQL*, std::pair<unsigned, std::string>> connect_once(const LibMariaDb& my,
                                                                     const DatabaseConfig& config, bool tls,
                                                                     std::chrono::milliseconds server_timeout) {
  MYSQL* m = my.mysql_init(nullptr);
  if (!m) return std::unexpected(std::make_pair(0u, std::string("out of memory")));
  // A stalled server ends the wait with "Lost connection" and the connection is dropped.
  unsigned rw = whole_seconds(server_timeout), timeout = std::min(rw, kConnectTimeoutCapSecs);
  my_bool no = 0, yes = 1;
  // Options have to be set before mysql_real_connect, which applies them while it opens the
  // session.
  my.mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  my.mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &rw);
  my.mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &rw);
  my.mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  my.mysql_optionsv(m, MYSQL_INIT_COMMAND, kSessionSettings);
  my.mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no);  // a server may not ask for local files
  my.mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, tls ? &yes : &no);
  my.mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
  if (!my.mysql_real_connect(m, config.host.c_str(), config.username.c_str(), config.password.c_str(),
                             config.database.c_str(), config.port, nullptr, 0)) {
    // Code and message live in the handle, so both are copied before it is closed.
    const unsigned code = my.mysql_errno(m);
    std::string text = std::to_string(code) + ": " + my.mysql_error(m);
    // The connector quotes a name it could not look up, and such a name may
    // be a password written where the host goes.
    if (code == kUnknownHost) text = util::hide_unresolved_host(std::move(text), config.host);
    text = util::hide_zones(std::move(text));  // nor is an address's zone
    auto failure = std::make_pair(code, std::move(text));
    my.mysql_close(m);
    return std::unexpected(std::move(failure));
  }
  // The connector may settle for plain text when the server offers no TLS.
  if (tls && !my.mysql_get_ssl_cipher(m)) {
    my.mysql_close(m);
    // Reuses the connector's own TLS error code, so Prefer retries in plain text here just as it
    // does after a failed handshake.
    return std::unexpected(std::make_pair(kSslConnectionError, std::string("TLS is required but the server does not offer it")));
  }
  return m;
}

}  // namespace

// Checks the library and the host name first, so those failures return before any backend is
// built. Connecting itself is left to the lambda passed to the shared backend.
OpenResult open_mysql(const DatabaseConfig& config, QueryCounter counter, const impl::PoolSettings& settings) {
  std::string why;
  const LibMariaDb* my = impl::libmariadb(&why);
  if (!my) return std::unexpected(std::move(why));
  // Anything but a name or address may be a URL or a password put in the
  // wrong field, which the connector would quote back.
  if (!config.host.empty() && !util::is_host(config.host)) return std::unexpected(std::string("malformed host"));
  const auto timeout = settings.server_timeout;
  // Captures by value because the lambda is moved into the backend and may run after `config` is
  // gone. `my` can stay a pointer, as its table is held by a static.
  auto connect = [my, config, timeout]() -> std::expected<std::unique_ptr<MySqlConn>, std::string> {
    // Disable connects in plain text, Prefer tries TLS and then plain, and the remaining modes
    // accept TLS or fail. Other errors, such as a wrong password, are not retried.
    const bool tls = config.ssl_mode != SslMode::Disable;
    auto m = connect_once(*my, config, tls, timeout);
    // Prefer: a server without TLS gets a plain connection.
    if (!m && config.ssl_mode == SslMode::Prefer && m.error().first == kSslConnectionError)
      m = connect_once(*my, config, false, timeout);
    if (!m) return std::unexpected(std::move(m.error().second));
    // Ownership of the handle passes to the connection, whose destructor closes it.
    return std::make_unique<MySqlConn>(*my, *m);
  };
  return impl::open_backend<MySqlConn>(DatabaseType::MySQL, config, std::move(counter), std::move(connect),
                                      settings);
}

}  // namespace zorv::database
