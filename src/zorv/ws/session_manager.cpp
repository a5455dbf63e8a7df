/*
 * Keeps the sessions by id and sends data to one or to all of them through their queues.
 * Broadcasts walk a cached immutable list instead of the map, so they hold no map lock while
 * pushing; a version number, raised under the map's write lock at each change, tells when the list
 * is out of date. The list mutex is taken before the map lock, never while holding it, and this
 * order must be kept to avoid a deadlock.
 */
#include "zorv/ws/session_manager.h"

#include <algorithm>
#include <utility>

#include "zorv/rt/large_buffers.h"
#include "zorv/util/saturating.h"
#include "zorv/ws/error.h"

namespace zorv::ws {

namespace {

// Idle consumers are woken in parts, so that the first writes overlap the
// rest of the walk: a small first part gets a thread going early, later ones
// grow up to kWakeBatch.
constexpr std::size_t kFirstWakeBatch = 8;
constexpr std::size_t kWakeBatch = 64;

// Counts at the time of queueing, not of writing to the connection; the sums stop at the maximum
// instead of wrapping.
void count_sent(const Session& session, std::size_t bytes) {
  auto info = session.info().write();
  info->messages_sent = util::saturating_add<std::uint64_t>(info->messages_sent, 1);
  info->bytes_sent = util::saturating_add<std::uint64_t>(info->bytes_sent, bytes);
}

}  // namespace

SessionManager::SessionManager(std::uint64_t max_connections) : max_connections_(max_connections) {}

Status SessionManager::add_session(std::shared_ptr<Session> session) {
  std::shared_ptr<Session> replaced;  // let go after the locks are released
  {
    auto map = sessions_.write();
    auto it = map->find(session->id());
    // The limit applies to new ids only. With a limit of 2 and sessions a and b, adding another a
    // replaces the first, while adding c fails.
    if (it == map->end() && map->size() >= max_connections_)
      return std::unexpected(session_error("Max connections reached: " + std::to_string(max_connections_)));
    if (it != map->end()) {
      replaced = std::exchange(it->second, std::move(session));
    } else {
      // The key is copied first because the same call gives the session away.
      std::string id = session->id();
      map->emplace(std::move(id), std::move(session));
    }
    version_.fetch_add(1, std::memory_order_release);
  }
  // A replaced session would live on in the cached list until the next rebuild. A plain addition
  // needs no drop, as the new version already makes the list stale.
  if (replaced) drop_list();
  return {};
}

void SessionManager::remove_session(std::string_view id) { remove_entry(id, nullptr); }

void SessionManager::remove_session(const Session& session) { remove_entry(session.id(), &session); }

void SessionManager::remove_entry(std::string_view id, const Session* only) {
  std::shared_ptr<Session> removed;  // let go after the locks are released
  {
    auto map = sessions_.write();
    auto it = map->find(std::string(id));
    // With `only` set, the entry goes only if it is still that very session, so the late cleanup
    // of a replaced session does not remove its successor under the same id.
    if (it == map->end() || (only && it->second.get() != only)) return;
    removed = std::move(it->second);
    map->erase(it);
    version_.fetch_add(1, std::memory_order_release);
  }
  drop_list();
}

void SessionManager::drop_list() {
  std::shared_ptr<const SessionList> stale;  // let go after the lock is released
  std::lock_guard l(list_mu_);
  stale = std::move(list_);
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
    // A description that cannot be read at once yields a default entry instead of a wait under the
    // map lock, so the result still has one entry per session.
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

std::shared_ptr<const SessionList> SessionManager::shared_sessions() const {
  std::shared_ptr<const SessionList> stale;  // let go after the lock is released
  std::lock_guard l(list_mu_);
  if (list_ && list_version_ == version_.load(std::memory_order_acquire)) return list_;
  auto list = std::make_shared<SessionList>();
  {
    auto map = sessions_.read();
    // Read again under the map lock, so the number matches the sessions copied below even if one
    // was added after the check above.
    list_version_ = version_.load(std::memory_order_acquire);  // the map cannot change meanwhile
    list->reserve(map->size());
    for (const auto& [id, session] : *map) list->push_back(session);
  }
  stale = std::exchange(list_, std::move(list));
  return list_;
}

std::uint64_t SessionManager::get_session_count() const { return sessions_.read()->size(); }

Status SessionManager::send_to_session(const Session& session, std::string_view data,
                                       std::chrono::milliseconds wait) {
  auto payload = std::make_shared<const std::string>(data);
  // May block for up to `wait`, so it must not run on the thread of this session's consumer.
  auto pushed = session.queue().push_for(QueueItem::binary(std::move(payload)), wait);
  if (!pushed)
    return std::unexpected(session_error("Failed to send message: " +
                                         std::string(rt::channel_error_text(pushed.error()))));
  count_sent(session, data.size());
  return {};
}

Status SessionManager::close_session(const Session& session) {
  // If the queue is already closed, `is_active` is left unchanged.
  if (!session.queue().push_control(QueueItem::close()))
    return std::unexpected(session_error("Failed to close session: channel closed"));
  session.info().write()->is_active = false;
  return {};
}

std::uint64_t SessionManager::broadcast(std::string_view data) const {
  // One shared immutable payload: every session sees the same bytes. A large
  // one is often fresh memory: it asks for the pages that fault in fastest
  // (see rt::large_buffers).
  std::string bytes;
  bytes.reserve(data.size());
  // Must come between reserve and append: the buffer has to exist, but its pages should not have
  // been touched yet.
  rt::large_buffers::advise_fresh_pages(bytes.data(), data.size());
  bytes.append(data);
  return broadcast_item(QueueItem::binary(std::make_shared<const std::string>(std::move(bytes))));
}

std::uint64_t SessionManager::broadcast_kept(std::shared_ptr<const void> keeper, std::string_view data) const {
  return broadcast_item(QueueItem::binary_kept(std::move(keeper), data));
}

// Never waits for room: sessions whose queue is full or closed are skipped and not counted. Each
// push copies the item's pointers, not its bytes.
std::uint64_t SessionManager::broadcast_item(const QueueItem& item) const {
  auto targets = shared_sessions();
  const std::size_t size = item.size();
  // Idle consumers, by the thread they run on: one wake-up per thread and part.
  struct Part {
    WakeGroup* group;
    std::vector<Session*> sessions;
    std::size_t batch = kFirstWakeBatch;
  };
  std::vector<Part> to_wake;
  std::uint64_t accepted = 0;
  for (const auto& session : *targets) {
    auto pushed = session->queue().try_push_quiet(item);
    if (!pushed) continue;
    count_sent(*session, size);
    ++accepted;
    if (!*pushed) continue;
    WakeGroup* group = session->wake_group();
    if (!group) {
      session->queue().wake_consumer();
      continue;
    }
    auto it = std::find_if(to_wake.begin(), to_wake.end(), [&](const Part& p) { return p.group == group; });
    if (it == to_wake.end()) it = to_wake.insert(to_wake.end(), Part{group, {}});
    it->sessions.push_back(session.get());
    // For 100 idle consumers in one group, parts of 8, 16 and 32 are woken during the walk, and
    // the remaining 44 by the loop at the end. That loop is needed because try_push_quiet has
    // already disarmed these consumers, so no later push would wake them.
    if (it->sessions.size() == it->batch) {
      group->wake(targets, std::exchange(it->sessions, {}));
      it->batch = std::min(it->batch * 2, kWakeBatch);
    }
  }
  // `targets` holds the sessions, and they their groups.
  for (auto& part : to_wake)
    if (!part.sessions.empty()) part.group->wake(targets, std::move(part.sessions));
  return accepted;
}

}  // namespace zorv::ws
