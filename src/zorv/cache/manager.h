// CacheManager — values stored as JSON through any cache backend, with every
// change announced as an invalidation event.
//
// The manager owns nothing but its event channel: values live in the shared
// backend. `set` writes the value's JSON form, `get` decodes it again. After
// `set`, `remove` and `clear` have reached the backend (successfully or not)
// an event goes out on a broadcast channel that keeps the 128 newest events;
// sending never waits, so a subscriber that does not read only loses the
// oldest events. The manager takes no lock of its own and may be used from
// any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zorv/cache/cache.h"
#include "zorv/rt/broadcast.h"

namespace zorv::cache {

struct CacheEvent {
  enum class Kind : std::uint8_t { Invalidate = 0, InvalidatePattern = 1, Clear = 2 };

  Kind kind = Kind::Clear;
  std::string text;  // the key (Invalidate) or the pattern (InvalidatePattern)

  static CacheEvent invalidate(std::string key) { return {Kind::Invalidate, std::move(key)}; }
  static CacheEvent invalidate_pattern(std::string pattern) { return {Kind::InvalidatePattern, std::move(pattern)}; }
  static CacheEvent clear() { return {Kind::Clear, {}}; }
  friend bool operator==(const CacheEvent&, const CacheEvent&) = default;
};

// Events kept for a receiver that falls behind.
inline constexpr std::size_t kCacheEventCapacity = 128;

class CacheManager {
 public:
  explicit CacheManager(CacheHandle backend);

  // The text stored by `set`. Absent when the backend has no value. A stored
  // text that is not exactly one JSON string fails with Other
  // "Deserialization error: {reader's description}" (the entry stays).
  // Backend errors are returned unchanged.
  Result<std::optional<std::string>> get(std::string_view key);
  // Stores the JSON string form of `value`, then sends Invalidate(key) —
  // also when the backend fails; returns the backend's result.
  Status set(std::string_view key, std::string_view value, std::optional<std::uint64_t> ttl_seconds);
  // Removes `key`, then sends Invalidate(key); true when an entry was removed.
  Result<bool> remove(std::string_view key);
  // Clears the backend, then sends one Clear; returns the backend's result.
  Status clear();
  bool exists(std::string_view key);
  CacheStats stats();
  Result<std::uint64_t> cleanup_expired();

  // A receiver of the events sent from now on (nothing in the library reads
  // one; it is for hosts and tests).
  rt::BroadcastReceiver<CacheEvent> subscribe() const { return sender_.subscribe(); }
  const CacheHandle& backend() const noexcept { return backend_; }

 private:
  using Channel = std::pair<rt::BroadcastSender<CacheEvent>, rt::BroadcastReceiver<CacheEvent>>;
  CacheManager(CacheHandle backend, Channel channel);
  void broadcast_event(CacheEvent event);

  CacheHandle backend_;
  rt::BroadcastSender<CacheEvent> sender_;
  // Never read: keeps the channel open so sends always succeed.
  rt::BroadcastReceiver<CacheEvent> own_receiver_;
};

// The JSON string literal of `text` (quotes included), as `set` stores it.
std::string encode_json_text(std::string_view text);
// The content of a stored JSON string literal, or Other
// "Deserialization error: {description}".
Result<std::string> decode_json_text(std::string_view stored);

}  // namespace zorv::cache
