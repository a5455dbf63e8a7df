// protocol/ — in-process message frames and the protocol manager that numbers
// and records them. Uses: base, util, rt. Start reading at frame.h, then
// manager.h.
//
// ProtocolManager — frames messages for delivery inside one process.
//
// Sending a message frames it with the next sequence number and the current
// wall time (milliseconds), writes the frame as JSON (only its length is
// kept, in the statistics), builds the response data of a delivery and
// returns a JSON reply record. There is no transport: nothing is written to a
// socket, file or queue.
//
// State: statistics, a connection table (never filled; callers may query and
// close entries) and an initialized flag, each behind its own fair read-write
// lock that is only ever tried, never waited for; a sequence counter that is
// one atomic fetch-and-add, so concurrent senders never share a number. All
// members are safe from any thread; `initialize` changes the default
// protocol and needs exclusive use of the manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zorv/base/error.h"
#include "zorv/protocol/frame.h"
#include "zorv/rt/fair_rw_lock.h"

namespace zorv::protocol {

struct ProtocolStats {
  std::uint64_t messages_sent = 0;
  std::uint64_t messages_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t errors = 0;
};

// The protocol a manager adopts in `initialize`, and four switches that no
// operation of this subsystem reads.
struct ProtocolConfig {
  ProtocolType protocol_type = ProtocolType::Global;
  bool enable_heartbeat = true;
  bool enable_compression = true;
  bool enable_encryption = true;
  bool enable_acknowledgement = true;
};

struct MessageFlags {
  bool requires_ack = false;
  bool compressed = false;
  bool encrypted = false;
};

struct ConnectionInfo {
  std::string connection_id;
  std::string remote_address;
  std::string module_name;
  std::uint64_t connected_at = 0;  // Unix seconds
  std::uint64_t last_activity = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  ConnectionState state = ConnectionState::Disconnected;
  ProtocolType protocol_type = ProtocolType::Global;
  SecurityLevel security_level = SecurityLevel::None;
};

struct ConnectionStats {
  std::uint64_t frames_sent = 0;
  std::uint64_t frames_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
};

// The reply of a send.
struct ProtocolResponse {
  bool success = false;
  std::uint64_t sequence_number = 0;
  std::string target_id;
  std::string response_data;  // bytes of the response-data JSON text
  std::uint64_t timestamp = 0;
};

// {"success":…,"sequence_number":…,"target_id":"…","response_data":[bytes…],"timestamp":…}
std::string response_json(const ProtocolResponse& response);

// The sender's name in every frame the manager builds.
inline constexpr std::string_view kManagerSourceId = "protocol_manager";

class ProtocolManager {
 public:
  // Zero statistics, an empty connection table, sequence 0, not initialized,
  // default protocol Global.
  ProtocolManager();

  // Adopts the configuration's protocol type, then marks the manager
  // initialized. Fails with Other("Failed to acquire write lock on
  // initialized state") when that flag is locked elsewhere at that instant;
  // the protocol type is adopted even then.
  Status initialize(const ProtocolConfig& config);

  // Frames `data` for `target` and returns the reply record's JSON text.
  // Never fails; never waits (a statistics update whose lock is busy is
  // skipped).
  std::string send_message(std::string_view target, std::string_view data) const;

  // The response-data JSON text of delivering `frame` to `target`. Changes
  // neither the sequence counter nor the statistics.
  std::string build_response_data(std::string_view target, const Frame& frame, std::uint64_t sequence,
                                  std::uint64_t timestamp) const;

  // A copy of the connection's entry; empty when absent or when the table
  // is being written at that instant.
  std::optional<ConnectionInfo> get_connection_info(std::string_view connection_id) const;
  // Removes the entry; false when absent or when the table is busy.
  bool close_connection(std::string_view connection_id);

  // A snapshot of the statistics (zeros when a writer holds or awaits them).
  ProtocolStats stats() const;
  ProtocolType default_protocol() const noexcept { return default_protocol_; }

 private:
  using ConnectionTable = std::unordered_map<std::string, ConnectionInfo>;
  std::shared_ptr<rt::FairRwLock<ProtocolStats>> stats_;
  std::shared_ptr<rt::FairRwLock<ConnectionTable>> connections_;
  std::shared_ptr<std::atomic<std::uint64_t>> sequence_;
  std::shared_ptr<rt::FairRwLock<bool>> initialized_;
  ProtocolType default_protocol_ = ProtocolType::Global;
};

}  // namespace zorv::protocol
