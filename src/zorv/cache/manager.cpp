/*
 * Wraps a value as a JSON string literal on its way into the backend and unwraps it on the way
 * out, so an entry of another shape is reported as an error instead of being returned as text.
 * Writes reach the backend first and are announced afterwards, while reads, statistics and cleanup
 * pass through without an event.
 */
#include "zorv/cache/manager.h"

#include <nlohmann/json.hpp>

#include "zorv/util/json.h"

namespace zorv::cache {

namespace {

// Signed and unsigned integers share one name, so a stored 42 gives "invalid type: integer,
// expected a string".
const char* json_type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer";
    case nlohmann::json::value_t::number_float:
      return "floating point";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

std::string encode_json_text(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes: "ab" needs 4 bytes. Escapes need more, and the string
  // then grows.
  out.reserve(text.size() + 2);
  util::append_json_string(out, text);
  return out;
}

Result<std::string> decode_json_text(std::string_view stored) {
  auto parsed = util::json_parse(stored);
  if (!parsed) return fail(Error::other("Deserialization error: " + parsed.error().text()));
  if (!parsed->is_string())
    return fail(Error::other(std::string("Deserialization error: invalid type: ") + json_type_name(*parsed) +
                             ", expected a string"));
  return parsed->get<std::string>();
}

CacheManager::CacheManager(CacheHandle backend)
    : CacheManager(std::move(backend), rt::broadcast_channel<CacheEvent>(kCacheEventCapacity)) {}

// The channel arrives as one pair so that sender_ and own_receiver_ are the two ends of the same
// broadcast_channel call.
CacheManager::CacheManager(CacheHandle backend, Channel channel)
    : backend_(std::move(backend)), sender_(std::move(channel.first)), own_receiver_(std::move(channel.second)) {}

void CacheManager::broadcast_event(CacheEvent event) { (void)sender_.send(std::move(event)); }

Result<std::optional<std::string>> CacheManager::get(std::string_view key) {
  auto stored = backend_->get(key);
  if (!stored) return fail(std::move(stored.error()));
  // An absent entry is a success that holds an empty optional, so a caller has to test for the
  // error first and for the value second.
  if (!*stored) return std::optional<std::string>();
  auto text = decode_json_text(**stored);
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Status CacheManager::set(std::string_view key, std::string_view value, std::optional<std::uint64_t> ttl_seconds) {
  Status st = backend_->set(key, encode_json_text(value), ttl_seconds);
  // Sent after the write, so a subscriber that reads the key again on this event does not meet the
  // state from before it.
  broadcast_event(CacheEvent::invalidate(std::string(key)));
  return st;
}

Result<bool> CacheManager::remove(std::string_view key) {
  auto r = backend_->remove(key);
  broadcast_event(CacheEvent::invalidate(std::string(key)));
  return r;
}

Status CacheManager::clear() {
  Status st = backend_->clear();
  broadcast_event(CacheEvent::clear());
  return st;
}

bool CacheManager::exists(std::string_view key) { return backend_->exists(key); }

CacheStats CacheManager::stats() { return backend_->stats(); }

Result<std::uint64_t> CacheManager::cleanup_expired() { return backend_->cleanup_expired(); }

}  // namespace zorv::cache
