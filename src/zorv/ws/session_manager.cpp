#include "zorv/ws/session_manager.h"

#include <algorithm>
#include <utility>

#include "zorv/util/saturating.h"
#include "zorv/ws/error.h"

namespace zorv::ws {

namespace {

constexpr std::size_t kWakeBatch = 64;

void count_sent(const Session& session, std::size_t bytes) {
  auto info = session.info().write();
  info->messages_sent = util::saturating_add<std::uint64_t>(info->messages_sent, 1);
  info->bytes_sent = util::saturating_add<std::uint64_t>(info->bytes_sent, bytes);
}

}  // namespace

SessionManager::SessionManager(std::uint64_t max_connections) : max_connections_(max_connections) {}

Status SessionManager::add_session(std::shared_ptr<Session> session) {
  std::shared_ptr<Session> replaced;  // let go after the lock is released
  auto map = sessions_.write();
  auto it = map->find(session->id());
  if (it == map->end() && map->size() >= max_connections_)
    return std::unexpected(session_error("Max connections reached: " + std::to_string(max_connections_)));
  if (it != map->end()) {
    replaced = std::exchange(it->second, std::move(session));
  } else {
    std::string id = session->id();
    map->emplace(std::move(id), std::move(session));
  }
  return {};
}

void SessionManager::remove_session(std::string_view id) {
  std::shared_ptr<Session> removed;
  auto map = sessions_.write();
  auto it = map->find(std::string(id));
  if (it == map->end()) return;
  removed = std::move(it->second);
  map->erase(it);
}

std::shared_ptr<Session> SessionManager::get_session(std::string_view id) const {
  auto map = sessions_.read();
  auto it = map->find(std::string(id));
  return it == map->end() ? nullptr : it->second;
}

std::vector<SessionInfo> SessionManager::get_all_sessions() const {
  std::vector<SessionInfo> out;
  auto map = sessions_.read();
  out.reserve(map->size());
  for (const auto& [id, session] : *map) {
    if (auto info = session->info().try_read())
      out.push_back(**info);
    else
      out.emplace_back();
  }
  return out;
}

std::vector<std::shared_ptr<Session>> SessionManager::sessions() const {
  std::vector<std::shared_ptr<Session>> out;
  auto map = sessions_.read();
  out.reserve(map->size());
  for (const auto& [id, session] : *map) out.push_back(session);
  return out;
}

std::uint64_t SessionManager::get_session_count() const { return sessions_.read()->size(); }

Status SessionManager::send_to_session(const Session& session, std::string_view data,
                                       std::chrono::milliseconds wait) {
  auto payload = std::make_shared<const std::string>(data);
  auto pushed = session.queue().push_for(QueueItem::binary(std::move(payload)), wait);
  if (!pushed)
    return std::unexpected(session_error("Failed to send message: " +
                                         std::string(rt::channel_error_text(pushed.error()))));
  count_sent(session, data.size());
  return {};
}

Status SessionManager::close_session(const Session& session) {
  if (!session.queue().push_control(QueueItem::close()))
    return std::unexpected(session_error("Failed to close session: channel closed"));
  session.info().write()->is_active = false;
  return {};
}

std::uint64_t SessionManager::broadcast(std::string_view data) const {
  auto targets = sessions();
  // One shared immutable payload: every session sees the same bytes.
  auto payload = std::make_shared<const std::string>(data);
  // Idle consumers, by the thread they run on: one wake-up per thread.
  std::vector<std::pair<WakeGroup*, std::vector<std::shared_ptr<Session>>>> to_wake;
  std::uint64_t accepted = 0;
  for (auto& session : targets) {
    auto pushed = session->queue().try_push_quiet(QueueItem::binary(payload));
    if (!pushed) continue;
    count_sent(*session, data.size());
    ++accepted;
    if (!*pushed) continue;
    WakeGroup* group = session->wake_group();
    if (!group) {
      session->queue().wake_consumer();
      continue;
    }
    auto it = std::find_if(to_wake.begin(), to_wake.end(), [&](const auto& g) { return g.first == group; });
    if (it == to_wake.end()) it = to_wake.insert(to_wake.end(), {group, {}});
    it->second.push_back(std::move(session));
    // Woken in parts, so that the first writes overlap the rest of the walk.
    if (it->second.size() == kWakeBatch) group->wake(std::exchange(it->second, {}));
  }
  // The sessions in each list keep their group alive.
  for (auto& [group, sessions] : to_wake)
    if (!sessions.empty()) group->wake(std::move(sessions));
  return accepted;
}

}  // namespace zorv::ws
