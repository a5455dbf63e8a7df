// The hook bus: lifecycle observers that are not steps of the lifecycle.
//
// Handlers are registered under a hook kind with a text id; emitting a kind
// delivers one HookEvent to every handler of that kind in registration order
// and stops at the first handler that fails, whose Error is the result.
// Lists only grow: nothing is removed or reordered until the bus is released.
// Ids are not checked (a repeated id is kept and called again).
//
// One bus per service context, shared by every copy of the context. The bus
// has an internal lock so that handlers can be registered while the bus is
// shared (the built-in modules register in their init, during a run);
// `emit` takes a snapshot of the kind's list under the lock and calls the
// handlers without it, so a handler registered during an emission is called
// from the next emission on. Handlers run synchronously on the emitting
// thread; one that keeps state protects it itself. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/app/module.h"

namespace zorv {

class ServiceContext;

enum class HookKind : std::uint8_t {
  Startup = 0,
  Shutdown = 1,
  BeforeModulesInit = 2,
  AfterModulesInit = 3,
  BeforeModulesStart = 4,
  AfterModulesStart = 5,
  BeforeModulesShutdown = 6,
  AfterModulesShutdown = 7,
  ConfigReload = 8,
};

inline constexpr int kHookKindCount = 9;
// Every kind in value order, Startup to ConfigReload.
inline constexpr std::array<HookKind, kHookKindCount> kAllHookKinds = {
    HookKind::Startup,           HookKind::Shutdown,           HookKind::BeforeModulesInit,
    HookKind::AfterModulesInit,  HookKind::BeforeModulesStart, HookKind::AfterModulesStart,
    HookKind::BeforeModulesShutdown, HookKind::AfterModulesShutdown, HookKind::ConfigReload,
};

// "Startup", "Shutdown", "BeforeModulesInit", ..., "ConfigReload".
std::string_view hook_kind_name(HookKind kind) noexcept;
// The kind of value 0..8, or nothing.
std::optional<HookKind> hook_kind_from_value(int value) noexcept;

// What every handler of one emission receives; it lives only for the emission.
struct HookEvent {
  HookKind kind;
  std::optional<std::string> module;  // the module the event is about, if any
  std::optional<ModulePhase> phase;   // the module phase, if any
};

// A handler: success, or one Error that stops the emission.
using HookHandler = std::function<Status(const ServiceContext&, const HookEvent&)>;

struct HookHandlerEntry {
  std::string id;
  HookHandler handler;
};

class HookBus {
 public:
  HookBus() = default;
  HookBus(const HookBus&) = delete;
  HookBus& operator=(const HookBus&) = delete;

  // Appends a handler to the kind's list. Never fails; safe while the bus is
  // shared and while another thread emits. (`register` is a C++ keyword.)
  void register_handler(HookKind kind, std::string id, HookHandler handler);

  // Calls each handler of `kind`, in registration order, with `ctx` and an
  // event holding `kind`, a copy of `module` and `phase`. Returns success
  // (also when the kind has no handler) or the first failing handler's Error
  // unchanged; the handlers after it are not called.
  Status emit(HookKind kind, const ServiceContext& ctx, std::optional<std::string_view> module = std::nullopt,
              std::optional<ModulePhase> phase = std::nullopt) const;

  // Number of handlers registered for `kind`.
  std::size_t handler_count(HookKind kind) const;
  // The ids registered for `kind`, in registration order.
  std::vector<std::string> handler_ids(HookKind kind) const;

 private:
  using List = std::vector<std::shared_ptr<const HookHandlerEntry>>;
  mutable std::mutex mu_;
  // Copy-on-write per kind: emit copies only the pointer to the current list.
  std::array<std::shared_ptr<const List>, kHookKindCount> lists_{};
};

}  // namespace zorv
