// User sessions: the session record and the in-memory session manager.
//
// A `SessionManager` keeps sessions by id behind one fair lock (every
// operation takes its exclusive side, since even a read records the
// access). A user keeps at most `kMaxSessionsPerUser` unexpired sessions:
// opening one more removes the one with the smallest id. Expired sessions
// (now > expires_at) stay stored until an operation names them or
// `cleanup_expired` runs; nothing runs in the background. Opening a session
// costs the number of that user's stored sessions, whatever other users hold. Times are
// wall-clock Unix seconds (0 before 1970); sums saturate. Nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorv/auth/text_map.h"
#include "zorv/rt/fair_rw_lock.h"

namespace zorv::auth {

inline constexpr std::uint64_t kDefaultSessionLifetimeSecs = 28800;
inline constexpr std::uint64_t kMaxSessionsPerUser = 5;

struct Session {
  std::string id;
  std::string user_id;
  std::uint64_t created_at = 0;
  std::uint64_t last_accessed = 0;
  std::uint64_t expires_at = 0;
  std::unordered_map<std::string, std::string> data;
  std::optional<std::string> ip_address;
  std::optional<std::string> user_agent;

  // Absent values default from one reading of the clock: a new UUID v4 id,
  // created_at = last_accessed = now, expires_at = now + 28800, no data.
  static Session create(std::optional<std::string> id, std::string user_id, std::optional<std::uint64_t> created_at,
                        std::optional<std::uint64_t> last_accessed, std::optional<std::uint64_t> expires_at,
                        std::optional<std::unordered_map<std::string, std::string>> data,
                        std::optional<std::string> ip_address, std::optional<std::string> user_agent);
};

class SessionManager {
 public:
  explicit SessionManager(std::uint64_t timeout_secs) : timeout_secs_(timeout_secs) {}
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Opens a session living timeout_secs; returns its id.
  std::string create_session(std::string_view user_id, std::optional<std::string> ip_address,
                             std::optional<std::string> user_agent);
  // A copy after recording the access; nothing for an unknown id, or an
  // expired one (which is removed).
  std::optional<Session> get_session(std::string_view session_id);
  // Merges `data` into the session's data and records the access.
  bool update_session(std::string_view session_id, std::unordered_map<std::string, std::string> data);
  // expires_at = now + timeout_secs; last_accessed unchanged.
  bool extend_session(std::string_view session_id);
  // Removes the session, expired or not; true when it was stored.
  bool destroy_session(std::string_view session_id);
  // Removes every expired session; returns how many.
  std::uint64_t cleanup_expired();
  std::uint64_t timeout_secs() const noexcept { return timeout_secs_; }

 private:
  // Sessions by id, and every stored id of each user (expired ones too), so
  // opening a session looks at that user's sessions only. Every removal goes
  // through `erase`, which keeps the two in step.
  struct Store {
    TextMap<Session> by_id;
    TextMap<std::vector<std::string>> by_user;

    void insert(Session s);
    TextMap<Session>::iterator erase(TextMap<Session>::iterator it);
  };
  // The live session of that id, after removing an expired one.
  static Session* live(Store& store, std::string_view session_id, std::uint64_t now);

  rt::FairRwLock<Store> sessions_;
  std::uint64_t timeout_secs_;
};

}  // namespace zorv::auth
