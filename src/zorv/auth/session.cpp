/*
 * Manages sessions through two tables that must agree, one by session id and one listing each
 * user's ids. An operation that needs the time locks the store first and reads the clock after, so
 * waiting for the lock counts towards expiry. Reading, updating and extending go through live,
 * which deletes an expired session on sight; opening one skips the user's expired sessions when
 * counting and leaves them stored.
 */
#include "zorv/auth/session.h"

#include <utility>

#include "zorv/auth/unix_time.h"
#include "zorv/util/saturating.h"
#include "zorv/util/uuid.h"

namespace zorv::auth {
namespace {

// The last second still counts as live: with expires_at 100, a session is usable at 100 and
// expired at 101.
bool expired(const Session& s, std::uint64_t now) { return now > s.expires_at; }

}  // namespace

Session Session::create(std::optional<std::string> id, std::string user_id, std::optional<std::uint64_t> created_at,
                        std::optional<std::uint64_t> last_accessed, std::optional<std::uint64_t> expires_at,
                        std::optional<std::unordered_map<std::string, std::string>> data,
                        std::optional<std::string> ip_address, std::optional<std::string> user_agent) {
  std::uint64_t now = unix_now();
  return Session{id ? std::move(*id) : util::uuid_v4(),
                 std::move(user_id),
                 created_at.value_or(now),
                 last_accessed.value_or(now),
                 expires_at.value_or(util::saturating_add(now, kDefaultSessionLifetimeSecs)),
                 data ? std::move(*data) : std::unordered_map<std::string, std::string>{},
                 std::move(ip_address),
                 std::move(user_agent)};
}

void SessionManager::Store::insert(Session s) {
  // A new id that is already stored (a UUID clash) replaces that session.
  if (auto old = by_id.find(std::string_view(s.id)); old != by_id.end()) erase(old);
  // Looked up only after the erase above, which may drop this user's list and would leave an
  // earlier reference dangling.
  std::vector<std::string>& ids = by_user[s.user_id];
  ids.push_back(s.id);
  std::string id = s.id;
  by_id.emplace(std::move(id), std::move(s));
}

// Updates the owner's list first, because the id and user_id are read from the entry that the last
// step destroys. Returns the following iterator so that a walk over by_id can go on.
TextMap<Session>::iterator SessionManager::Store::erase(TextMap<Session>::iterator it) {
  auto user = by_user.find(std::string_view(it->second.user_id));
  if (user != by_user.end()) {
    std::vector<std::string>& ids = user->second;
    for (auto id = ids.begin(); id != ids.end(); ++id) {
      if (*id == it->first) {
        // The last id fills the gap, so order is not kept: removing a from a, b, c leaves c, b.
        if (id + 1 != ids.end()) *id = std::move(ids.back());
        ids.pop_back();
        break;
      }
    }
    if (ids.empty()) by_user.erase(user);
  }
  return by_id.erase(it);
}

// The returned pointer is good only while the caller holds the lock and the entry stays stored.
Session* SessionManager::live(Store& store, std::string_view session_id, std::uint64_t now) {
  auto it = store.by_id.find(session_id);
  if (it == store.by_id.end()) return nullptr;
  if (expired(it->second, now)) {
    store.erase(it);
    return nullptr;
  }
  return &it->second;
}

std::string SessionManager::create_session(std::string_view user_id, std::optional<std::string> ip_address,
                                           std::optional<std::string> user_agent) {
  // Held through counting, eviction and insertion; otherwise two threads could both count four
  // sessions and leave the user with six.
  auto store = sessions_.write();
  std::uint64_t now = unix_now();
  // Of the user's unexpired sessions, the one with the smallest id goes when
  // there are five already.
  if (auto user = store->by_user.find(user_id); user != store->by_user.end()) {
    const std::string* smallest = nullptr;
    std::uint64_t count = 0;
    for (const std::string& id : user->second) {
      // The lookup is dereferenced unchecked, relying on each listed id having an entry in by_id.
      if (expired(store->by_id.find(std::string_view(id))->second, now)) continue;
      ++count;
      if (!smallest || id < *smallest) smallest = &id;
    }
    if (count >= kMaxSessionsPerUser && smallest) store->erase(store->by_id.find(std::string_view(*smallest)));
  }
  now = unix_now();
  Session s{util::uuid_v4(), std::string(user_id), now, now, util::saturating_add(now, timeout_secs_), {},
            std::move(ip_address), std::move(user_agent)};
  std::string id = s.id;
  store->insert(std::move(s));
  return id;
}

std::optional<Session> SessionManager::get_session(std::string_view session_id) {
  auto store = sessions_.write();
  std::uint64_t now = unix_now();
  Session* s = live(*store, session_id, now);
  if (!s) return std::nullopt;
  s->last_accessed = now;
  return *s;
}

bool SessionManager::update_session(std::string_view session_id, std::unordered_map<std::string, std::string> data) {
  auto store = sessions_.write();
  std::uint64_t now = unix_now();
  Session* s = live(*store, session_id, now);
  if (!s) return false;
  // Keys absent from the new data keep their old values.
  for (auto& [k, v] : data) s->data.insert_or_assign(k, std::move(v));
  s->last_accessed = now;
  return true;
}

bool SessionManager::extend_session(std::string_view session_id) {
  auto store = sessions_.write();
  std::uint64_t now = unix_now();
  Session* s = live(*store, session_id, now);
  if (!s) return false;
  // Counts from now, not from the old expiry: at 1000 with a timeout of 3600 it becomes 4600,
  // whatever time was left.
  s->expires_at = util::saturating_add(now, timeout_secs_);
  return true;
}

bool SessionManager::destroy_session(std::string_view session_id) {
  auto store = sessions_.write();
  auto it = store->by_id.find(session_id);
  if (it == store->by_id.end()) return false;
  store->erase(it);
  return true;
}

std::uint64_t SessionManager::cleanup_expired() {
  auto store = sessions_.write();
  std::uint64_t now = unix_now();
  std::uint64_t removed = 0;
  for (auto it = store->by_id.begin(); it != store->by_id.end();) {
    if (expired(it->second, now)) {
      // Erasing invalidates this iterator, so the walk resumes from the one returned.
      it = store->erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace zorv::auth
