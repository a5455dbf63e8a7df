// module_rpc/ — records of inter-module calls: method descriptions, calls and
// endpoints. Uses: base, util, rt. Start reading at module_rpc.h.
//
// Module remote-call records: descriptions of module methods and calls.
//
// These are data holders that hosts create and pass around; nothing here
// performs a call, a dispatch or a transport. A module endpoint's method
// table and a ModuleRPC's method registry are shared by reference and sit
// behind the asynchronous layer's fair read-write lock; nothing fills them.
// Copies share the tables; everything else is a plain value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorv/rt/fair_rw_lock.h"

namespace zorv::module_rpc {

// What a method table holds per method.
struct MethodEntry {
  std::string name;
  std::string description;
};

using MethodTable = std::unordered_map<std::string, MethodEntry>;
using SharedMethodTable = std::shared_ptr<rt::FairRwLock<MethodTable>>;

struct MethodCall {
  std::string method_name;
  std::string params;  // raw bytes
  std::uint64_t timeout_ms = 5000;
};

struct MethodResponse {
  std::string result;  // raw bytes
  std::string error;   // raw bytes
  bool success = false;
  bool has_error = false;
};

class ModuleEndpoint {
 public:
  explicit ModuleEndpoint(std::string module_name);

  const std::string& module_name() const noexcept { return module_name_; }
  // The names in the method table, in the table's order. Waits for the read
  // lock; on a thread that drives asynchronous work it throws
  // rt::InternalFault(kBlockingInRuntimeText) instead.
  std::vector<std::string> list_methods() const;

 private:
  std::string module_name_;
  SharedMethodTable methods_;
};

struct ModuleRPC {
  SharedMethodTable registry = std::make_shared<rt::FairRwLock<MethodTable>>();
  std::uint64_t max_retries = 5;
  std::uint64_t pending_calls = 0;
};

// A type hosts can name; it carries no behaviour.
struct ModuleClient {};

}  // namespace zorv::module_rpc
