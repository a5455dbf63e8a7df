/*
 * Stores hook handlers in one list per kind and delivers events to them. Registration replaces a
 * list under the mutex instead of editing it, so emit and handler_ids can copy one pointer under
 * the lock and read the list after releasing it.
 */
#include "zorv/app/hook_bus.h"

namespace zorv {
namespace {
constexpr std::array<std::string_view, kHookKindCount> kNames = {
    "Startup",          "Shutdown",          "BeforeModulesInit",     "AfterModulesInit",     "BeforeModulesStart",
    "AfterModulesStart", "BeforeModulesShutdown", "AfterModulesShutdown", "ConfigReload",
};
}

std::string_view hook_kind_name(HookKind kind) noexcept {
  // The modulo keeps an out-of-range value inside the table: 9 wraps to 0 and reads Startup.
  return kNames[static_cast<std::size_t>(kind) % kNames.size()];
}

std::optional<HookKind> hook_kind_from_value(int value) noexcept {
  if (value < 0 || value >= kHookKindCount) return std::nullopt;
  return static_cast<HookKind>(value);
}

void HookBus::register_handler(HookKind kind, std::string id, HookHandler handler) {
  auto entry = std::make_shared<const HookHandlerEntry>(HookHandlerEntry{std::move(id), std::move(handler)});
  std::lock_guard lock(mu_);
  auto& slot = lists_[static_cast<std::size_t>(kind)];
  // Builds a longer copy; an emission still walking the old list keeps it alive through its own
  // pointer and sees no change.
  auto next = slot ? std::make_shared<List>(*slot) : std::make_shared<List>();
  next->push_back(std::move(entry));
  slot = std::move(next);
}

Status HookBus::emit(HookKind kind, const ServiceContext& ctx, std::optional<std::string_view> module,
                     std::optional<ModulePhase> phase) const {
  std::shared_ptr<const List> snapshot;
  {
    std::lock_guard lock(mu_);
    snapshot = lists_[static_cast<std::size_t>(kind)];
  }
  if (!snapshot || snapshot->empty()) return {};
  HookEvent event{kind, module ? std::optional<std::string>(std::string(*module)) : std::nullopt, phase};
  for (const auto& entry : *snapshot) {
    // The mutex is not held here, so a handler may register or emit on this bus; std::mutex must
    // not be locked twice by one thread.
    if (auto st = entry->handler(ctx, event); !st) return st;
  }
  return {};
}

std::size_t HookBus::handler_count(HookKind kind) const {
  std::lock_guard lock(mu_);
  const auto& slot = lists_[static_cast<std::size_t>(kind)];
  return slot ? slot->size() : 0;
}

std::vector<std::string> HookBus::handler_ids(HookKind kind) const {
  std::shared_ptr<const List> snapshot;
  {
    std::lock_guard lock(mu_);
    snapshot = lists_[static_cast<std::size_t>(kind)];
  }
  std::vector<std::string> ids;
  if (snapshot)
    for (const auto& e : *snapshot) ids.push_back(e->id);
  return ids;
}

}  // namespace zorv
