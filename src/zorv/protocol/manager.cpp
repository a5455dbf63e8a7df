/*
 * A send takes a number from the atomic counter, measures the frame's JSON, builds a delivery
 * record and returns it wrapped in a JSON reply. The statistics are updated in two separate steps,
 * one for the frame and one for the reply, so a reader can see the first without the second.
 * Connection lookups and closes touch neither the counter nor the statistics. The state sits
 * behind shared pointers, so copies of a manager share it; only the default protocol is held per
 * copy.
 */
#include "zorv/protocol/manager.h"

#include <chrono>
#include <string>

#include "zorv/util/clock.h"
#include "zorv/util/json.h"
#include "zorv/util/saturating.h"

namespace zorv::protocol {
namespace {

void append_u64(std::string& out, std::uint64_t n) { out += std::to_string(n); }

std::uint64_t now_millis() {
  auto now = std::chrono::system_clock::now();
  // A clock set before 1970 yields 0, since a negative count cast to unsigned would become a huge
  // number.
  if (util::before_unix_epoch(now)) return 0;
  return static_cast<std::uint64_t>(util::unix_millis(now));
}

}  // namespace

std::string response_json(const ProtocolResponse& r) {
  std::string out;
  out.reserve(128 + r.response_data.size() * 4);
  out += R"({"success":)";
  out += r.success ? "true" : "false";
  out += R"(,"sequence_number":)";
  append_u64(out, r.sequence_number);
  out += R"(,"target_id":)";
  util::append_json_string(out, r.target_id);
  out += R"(,"response_data":)";
  // The bytes go out as decimal numbers, so response data that starts with {" appears as [123,34,
  // and so on.
  append_byte_array(out, r.response_data);
  out += R"(,"timestamp":)";
  append_u64(out, r.timestamp);
  out += '}';
  return out;
}

ProtocolManager::ProtocolManager()
    : stats_(std::make_shared<rt::FairRwLock<ProtocolStats>>()),
      connections_(std::make_shared<rt::FairRwLock<ConnectionTable>>()),
      sequence_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      initialized_(std::make_shared<rt::FairRwLock<bool>>(false)) {}

Status ProtocolManager::initialize(const ProtocolConfig& config) {
  default_protocol_ = config.protocol_type;
  auto flag = initialized_->try_write();
  if (!flag) return fail(Error::other("Failed to acquire write lock on initialized state"));
  **flag = true;
  return {};
}

std::string ProtocolManager::send_message(std::string_view target, std::string_view data) const {
  std::uint64_t timestamp = now_millis();
  // fetch_add returns the value before the increment, so the first message is number 0.
  std::uint64_t sequence = sequence_->fetch_add(1, std::memory_order_seq_cst);

  Frame frame;
  frame.header.sequence_number = sequence;
  // A payload of 4294967297 bytes gives length 1 here, while payload_size in the response data
  // keeps the full count.
  frame.header.length = static_cast<std::uint32_t>(data.size());
  frame.header.timestamp = timestamp;
  frame.payload.assign(data);
  frame.source_id.assign(kManagerSourceId);
  frame.target_id.assign(target);

  // bytes_sent counts the frame's JSON text, so the payload bytes 1, 2, 3 add the seven characters
  // of [1,2,3] rather than 3.
  std::size_t frame_length = frame_json(frame).size();
  // The guard ends with this if, so this call no longer holds the lock when it tries the same
  // statistics again below.
  if (auto s = stats_->try_write()) {
    util::saturating_increment((*s)->messages_sent);
    (*s)->bytes_sent = util::saturating_add((*s)->bytes_sent, std::uint64_t{frame_length});
  }
  ProtocolResponse response;
  response.success = true;
  response.sequence_number = sequence;
  response.target_id.assign(target);
  response.response_data = build_response_data(target, frame, sequence, timestamp);
  response.timestamp = timestamp;
  // Counts the response data as built, before response_json expands it into decimal numbers.
  if (auto s = stats_->try_write()) {
    util::saturating_increment((*s)->messages_received);
    (*s)->bytes_received = util::saturating_add((*s)->bytes_received, std::uint64_t{response.response_data.size()});
  }
  return response_json(response);
}

std::string ProtocolManager::build_response_data(std::string_view target, const Frame& frame,
                                                 std::uint64_t sequence, std::uint64_t timestamp) const {
  std::string out;
  out.reserve(128);
  out += R"({"status":"delivered","target":)";
  util::append_json_string(out, target);
  out += R"(,"source":)";
  util::append_json_string(out, frame.source_id);
  out += R"(,"sequence":)";
  append_u64(out, sequence);
  out += R"(,"timestamp":)";
  append_u64(out, timestamp);
  out += R"(,"frame_type":)";
  util::append_json_string(out, frame_type_name(frame.header.frame_type));
  out += R"(,"payload_size":)";
  append_u64(out, frame.payload.size());
  out += R"(,"protocol":)";
  util::append_json_string(out, protocol_type_name(default_protocol_));
  out += R"(,"delivery":{"delivered_at":)";
  append_u64(out, timestamp);
  out += R"(,"hops":1,"route":[)";
  util::append_json_string(out, frame.source_id);
  out += ',';
  util::append_json_string(out, target);
  out += "]}}";
  return out;
}

std::optional<ConnectionInfo> ProtocolManager::get_connection_info(std::string_view connection_id) const {
  auto table = connections_->try_read();
  if (!table) return std::nullopt;
  auto it = (*table)->find(std::string(connection_id));
  if (it == (*table)->end()) return std::nullopt;
  // The entry is copied while the read guard is still held, so later changes to the table do not
  // reach the result.
  return it->second;
}

bool ProtocolManager::close_connection(std::string_view connection_id) {
  auto table = connections_->try_write();
  if (!table) return false;
  return (*table)->erase(std::string(connection_id)) > 0;
}

ProtocolStats ProtocolManager::stats() const {
  if (auto s = stats_->try_read()) return **s;
  return {};
}

}  // namespace zorv::protocol
