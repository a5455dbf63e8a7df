/*
 * Supplies the phase names, the default lifecycle operations and the construction of module
 * entries. A module overrides just the operations it needs; the rest fall through to defaults that
 * succeed at once, either as a plain Status or as an already completed pending one. An entry is
 * built through one of two factories, which set the kind and the matching pointer together, and
 * declarations relies on that pairing to choose which pointer to follow.
 */
#include "zorv/app/module.h"

#include <array>

namespace zorv {
namespace {

struct PhaseNames {
  std::string_view text;
  std::string_view name;
};

// Indexed by ModulePhase value, so the order must match the enum: AsyncInit is 7 and reads the
// eighth entry.
constexpr std::array<PhaseNames, kModulePhaseCount> kPhases = {{
    {"init", "Init"},
    {"before_start", "BeforeStart"},
    {"start", "Start"},
    {"after_start", "AfterStart"},
    {"before_shutdown", "BeforeShutdown"},
    {"shutdown", "Shutdown"},
    {"after_shutdown", "AfterShutdown"},
    {"async_init", "AsyncInit"},
    {"async_before_start", "AsyncBeforeStart"},
    {"async_start", "AsyncStart"},
    {"async_after_start", "AsyncAfterStart"},
    {"async_before_shutdown", "AsyncBeforeShutdown"},
    {"async_shutdown", "AsyncShutdown"},
    {"async_after_shutdown", "AsyncAfterShutdown"},
}};

AsyncServiceModule::PendingStatus ready_success() { return AsyncServiceModule::PendingStatus::ready(Status{}); }

}  // namespace

std::string_view module_phase_text(ModulePhase phase) noexcept {
  // The modulo wraps an out-of-range value, so 14 reads entry 0, init.
  return kPhases[static_cast<std::size_t>(phase) % kPhases.size()].text;
}

std::string_view module_phase_name(ModulePhase phase) noexcept {
  return kPhases[static_cast<std::size_t>(phase) % kPhases.size()].name;
}

std::optional<ModulePhase> module_phase_from_value(int value) noexcept {
  // The range check comes before the cast, so 13 yields AsyncAfterShutdown while 14 and -1 yield
  // nothing.
  if (value < 0 || value >= kModulePhaseCount) return std::nullopt;
  return static_cast<ModulePhase>(value);
}

Status ServiceModule::init(ServiceContext&) { return {}; }
Status ServiceModule::before_start(ServiceContext&) { return {}; }
Status ServiceModule::start(ServiceContext&) { return {}; }
Status ServiceModule::after_start(ServiceContext&) { return {}; }
Status ServiceModule::before_shutdown(ServiceContext&) { return {}; }
Status ServiceModule::shutdown(ServiceContext&) { return {}; }
Status ServiceModule::after_shutdown(ServiceContext&) { return {}; }

AsyncServiceModule::PendingStatus AsyncServiceModule::init(ServiceContext&) { return ready_success(); }
AsyncServiceModule::PendingStatus AsyncServiceModule::before_start(ServiceContext&) { return ready_success(); }
AsyncServiceModule::PendingStatus AsyncServiceModule::start(ServiceContext&) { return ready_success(); }
AsyncServiceModule::PendingStatus AsyncServiceModule::after_start(ServiceContext&) { return ready_success(); }
AsyncServiceModule::PendingStatus AsyncServiceModule::before_shutdown(ServiceContext&) { return ready_success(); }
AsyncServiceModule::PendingStatus AsyncServiceModule::shutdown(ServiceContext&) { return ready_success(); }
AsyncServiceModule::PendingStatus AsyncServiceModule::after_shutdown(ServiceContext&) { return ready_success(); }

ModuleEntry ModuleEntry::make_sync(std::unique_ptr<ServiceModule> module) {
  ModuleEntry e;
  e.kind_ = ModuleKind::Sync;
  e.sync_ = std::move(module);
  return e;
}

ModuleEntry ModuleEntry::make_async(std::unique_ptr<AsyncServiceModule> module) {
  ModuleEntry e;
  e.kind_ = ModuleKind::Async;
  e.async_ = std::move(module);
  return e;
}

// The entry must still own its module: moving from an entry empties the pointer but leaves kind_
// as it was, and the dereference below does no null check.
const ModuleDeclarations& ModuleEntry::declarations() const noexcept {
  if (kind_ == ModuleKind::Sync) return *sync_;
  return *async_;
}

}  // namespace zorv
