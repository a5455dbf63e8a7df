// ServiceRegistry — the shared map from service name to handler that the gRPC
// server consults for every request.
//
// Copies share one map (behind a fair read-write lock): a handler registered
// through one copy is found through every other. Names compare byte for byte.
// Handlers are shared and must be safe to call from several threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/grpc/framing.h"
#include "zorv/rt/fair_rw_lock.h"
#include "zorv/rt/large_buffers.h"

namespace zorv::grpc {

// Serves the requests of one service.
class ServiceHandler {
 public:
  virtual ~ServiceHandler();
  // The response bytes for one request of `method`, or an error whose message
  // the server sends back in an error frame. Called on a server worker thread.
  virtual Result<std::string> handle(std::string_view method, std::string_view data) = 0;
  // What the server calls: the response of `handle` as `text`, unless the
  // handler puts a large one in a block of its own (`block` non-empty),
  // which the server keeps for reuse or unmaps once it is written, or lends
  // it from memory of its own (`lent`, with a keeper), which the server
  // writes from there and then lets go.
  struct Reply {
    std::string text;
    rt::large_buffers::Block block;
    LentBytes lent;
    std::size_t size() const noexcept {
      return block.capacity() > 0 ? block.size() : lent.keeper ? lent.bytes.size() : text.size();
    }
  };
  virtual Result<Reply> reply(std::string_view method, std::string_view data);
  // The name the handler is registered under.
  virtual std::string service_name() const = 0;
};

class ServiceRegistry {
 public:
  using Map = std::unordered_map<std::string, std::shared_ptr<ServiceHandler>>;

  ServiceRegistry();

  // Inserts the handler under its service name, replacing an earlier one.
  // Blocks for the lock; on a thread that drives asynchronous work it throws
  // rt::InternalFault(kBlockingInRuntimeText) and changes nothing.
  void register_handler(std::shared_ptr<ServiceHandler> handler) const;
  // Every registered name, in the map's order; blocks like register_handler.
  std::vector<std::string> list_services() const;
  // The handler of `name`, or null. Waits for the shared lock (a server task's
  // wait) and releases it before returning.
  std::shared_ptr<ServiceHandler> get_handler(std::string_view name) const;

  // The map, for owners that walk the handlers (garbage collection support);
  // the caller tries the lock itself.
  const rt::FairRwLock<Map>& map() const noexcept { return *services_; }
  rt::FairRwLock<Map>& map() noexcept { return *services_; }

 private:
  std::shared_ptr<rt::FairRwLock<Map>> services_;
};

}  // namespace zorv::grpc
