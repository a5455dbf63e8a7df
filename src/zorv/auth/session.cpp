#include "zorv/auth/session.h"

#include <utility>

#include "zorv/auth/unix_time.h"
#include "zorv/util/saturating.h"
#include "zorv/util/uuid.h"

namespace zorv::auth {
namespace {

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

Session* SessionManager::live(Store& store, std::string_view session_id, std::uint64_t now) {
  auto it = store.find(session_id);
  if (it == store.end()) return nullptr;
  if (expired(it->second, now)) {
    store.erase(it);
    return nullptr;
  }
  return &it->second;
}

std::string SessionManager::create_session(std::string_view user_id, std::optional<std::string> ip_address,
                                           std::optional<std::string> user_agent) {
  auto store = sessions_.write();
  std::uint64_t now = unix_now();
  const std::string* smallest = nullptr;
  std::uint64_t count = 0;
  for (const auto& [id, s] : *store) {
    if (s.user_id != user_id || expired(s, now)) continue;
    ++count;
    if (!smallest || id < *smallest) smallest = &id;
  }
  if (count >= kMaxSessionsPerUser && smallest) store->erase(store->find(std::string_view(*smallest)));
  now = unix_now();
  Session s{util::uuid_v4(), std::string(user_id), now, now, util::saturating_add(now, timeout_secs_), {},
            std::move(ip_address), std::move(user_agent)};
  std::string id = s.id;
  store->insert_or_assign(id, std::move(s));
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
  for (auto& [k, v] : data) s->data.insert_or_assign(k, std::move(v));
  s->last_accessed = now;
  return true;
}

bool SessionManager::extend_session(std::string_view session_id) {
  auto store = sessions_.write();
  std::uint64_t now = unix_now();
  Session* s = live(*store, session_id, now);
  if (!s) return false;
  s->expires_at = util::saturating_add(now, timeout_secs_);
  return true;
}

bool SessionManager::destroy_session(std::string_view session_id) {
  auto store = sessions_.write();
  auto it = store->find(session_id);
  if (it == store->end()) return false;
  store->erase(it);
  return true;
}

std::uint64_t SessionManager::cleanup_expired() {
  auto store = sessions_.write();
  std::uint64_t now = unix_now();
  return std::erase_if(*store, [now](const auto& e) { return expired(e.second, now); });
}

}  // namespace zorv::auth
