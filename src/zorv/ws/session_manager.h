// ws::SessionManager — the live sessions of one WebSocket server.
//
// A map from session id to shared Session behind a read-write lock, and the
// largest number of sessions it accepts. The server adds a session for every
// connection that completes the handshake and removes it when the session's
// task ends; the sweep and stop close sessions; broadcast offers one binary
// message to every session. Any number of threads may call it at once; no
// operation waits for the network, and none holds the map lock while it
// touches a session's queue (broadcast works on a snapshot), so a full queue
// never blocks registration or removal.
//
// Failures are Session errors ("WebSocket error: Session error: ...").
#pragma once

#include <chrono>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/rt/fair_rw_lock.h"
#include "zorv/ws/session.h"

namespace zorv::ws {

class SessionManager {
 public:
  explicit SessionManager(std::uint64_t max_connections);

  // Stores the session under its id (replacing a session of the same id).
  // Fails with "Max connections reached: {max_connections}" when the map
  // already holds that many; the check and the insertion are one step.
  Status add_session(std::shared_ptr<Session> session);
  // Removes the session stored under `id`, if any.
  void remove_session(std::string_view id);
  // Removes `session` if it is the one stored under its id: a session that
  // was replaced under its id never removes its replacement.
  void remove_session(const Session& session);
  // The session stored under `id`, or null.
  std::shared_ptr<Session> get_session(std::string_view id) const;
  // One description per session, in map order. A session whose description
  // is being written at that instant contributes the default record; never
  // waits for a session.
  std::vector<SessionInfo> get_all_sessions() const;
  // The session records themselves (a snapshot), for internal walks.
  std::vector<std::shared_ptr<Session>> sessions() const;
  // The same, shared: the list is made again only after the map changed.
  std::shared_ptr<const SessionList> shared_sessions() const;
  std::uint64_t get_session_count() const;
  std::uint64_t max_connections() const noexcept { return max_connections_; }

  // Queues a binary message with `data` for the session, waiting at most
  // `wait` for room; then counts it in the session's messages_sent and
  // bytes_sent. Fails with "Failed to send message: channel closed" once the
  // session has ended ("... timed out waiting on channel" when no room came).
  static Status send_to_session(const Session& session, std::string_view data,
                                std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Queues a close for the session (never refused for lack of room) and
  // marks it inactive. It stays listed until its task removes it. Fails with
  // "Failed to close session: channel closed" once the session has ended.
  static Status close_session(const Session& session);
  // Offers `data` as one binary message to every session present now,
  // without waiting on a full queue; returns how many queues accepted it.
  std::uint64_t broadcast(std::string_view data) const;
  // The same without a copy: `data` stays alive and unchanged while
  // `keeper` lives, which the sessions hold until their sends end.
  std::uint64_t broadcast_kept(std::shared_ptr<const void> keeper, std::string_view data) const;

 private:
  // Offers `item` to every session present now.
  std::uint64_t broadcast_item(const QueueItem& item) const;
  std::uint64_t max_connections_;
  rt::FairRwLock<std::unordered_map<std::string, std::shared_ptr<Session>>> sessions_;
  // A session that left the map must not be kept alive by the shared list.
  void drop_list();
  // Removes the entry under `id` if `only` is null or that entry's session.
  void remove_entry(std::string_view id, const Session* only);

  // Bumped under the map's write lock by every change of the map.
  std::atomic<std::uint64_t> version_{0};
  // The list shared_sessions() hands out, and the map version it shows.
  mutable std::mutex list_mu_;
  mutable std::shared_ptr<const SessionList> list_;
  mutable std::uint64_t list_version_ = 0;
};

}  // namespace zorv::ws
