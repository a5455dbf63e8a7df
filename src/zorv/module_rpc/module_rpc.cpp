/*
 * Creates an endpoint with an empty method table behind a shared lock, and copies the table's
 * names out while the read lock is held.
 */
#include "zorv/module_rpc/module_rpc.h"

#include <utility>

namespace zorv::module_rpc {

ModuleEndpoint::ModuleEndpoint(std::string module_name)
    : module_name_(std::move(module_name)), methods_(std::make_shared<rt::FairRwLock<MethodTable>>()) {}

std::vector<std::string> ModuleEndpoint::list_methods() const {
  auto table = methods_->blocking_read();
  std::vector<std::string> names;
  names.reserve(table->size());
  for (const auto& [name, entry] : *table) names.push_back(name);
  return names;
}

}  // namespace zorv::module_rpc
