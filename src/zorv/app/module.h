// app/ — the application: module interfaces and their sorter, the hook bus,
// the service context, health, the builder and the runtime that drives the
// lifecycle, and run analytics. Uses: base, util, rt, config, fs, log,
// observability. Start reading at module.h, then app_builder.h and
// app_runtime.h.
//
// Modules: the two module interfaces, the lifecycle phases and ModuleEntry.
//
// An application is a list of modules. Each declares a name, whether it is
// critical, a priority and the names of the modules it depends on
// (`ModuleDeclarations`, operations 1-4), and offers seven lifecycle
// operations (5-11) that the runtime calls in a fixed order after the sorter
// has ordered the list:
//   init -> before_start -> start -> after_start
//        -> before_shutdown -> shutdown -> after_shutdown
// `ServiceModule` runs them synchronously and returns a Status;
// `AsyncServiceModule` returns an rt::Pending<Status> that the runtime awaits
// to completion on the thread that drives the run before it calls the module
// again or lets go of the context. A lifecycle operation reports failure only
// by its Status, never by throwing. What the run does with a failure (log,
// mark `failed`, end the run for a critical module) belongs to the runtime
// (app_runtime.h). Operations receive the run's ServiceContext for the length
// of the call; the built-in modules register hook handlers on its bus in init.
//
// Ownership and threads: a module object is owned by its ModuleEntry, which
// lives in the builder's and then the runtime's module list; the runtime calls
// one module operation at a time under the list's write lock, so a module
// needs no lock of its own for calls from the runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/rt/pending.h"

namespace zorv {

class ServiceContext;

// The fourteen lifecycle phases: seven synchronous (ServiceModule operations)
// then seven asynchronous (AsyncServiceModule operations).
enum class ModulePhase : std::uint8_t {
  Init = 0,
  BeforeStart = 1,
  Start = 2,
  AfterStart = 3,
  BeforeShutdown = 4,
  Shutdown = 5,
  AfterShutdown = 6,
  AsyncInit = 7,
  AsyncBeforeStart = 8,
  AsyncStart = 9,
  AsyncAfterStart = 10,
  AsyncBeforeShutdown = 11,
  AsyncShutdown = 12,
  AsyncAfterShutdown = 13,
};

inline constexpr int kModulePhaseCount = 14;

// The phase's text name: "init", "before_start", ..., "async_after_shutdown".
// Written in failure records, observer records and analytics counters.
std::string_view module_phase_text(ModulePhase phase) noexcept;
// The phase's enumerator name: "Init", ..., "AsyncAfterShutdown" (reprs).
std::string_view module_phase_name(ModulePhase phase) noexcept;
// The phase of value 0..13, or nothing.
std::optional<ModulePhase> module_phase_from_value(int value) noexcept;

// The declaration operations shared by both interfaces ("ZORVModule").
class ModuleDeclarations {
 public:
  virtual ~ModuleDeclarations() = default;
  // The module's name; a view valid as long as the module. Names need not be
  // unique.
  virtual std::string_view name() const = 0;
  virtual bool is_critical() const { return false; }
  // Orders modules that become ready together: higher first.
  virtual std::int32_t priority() const { return 0; }
  // A new list of the names this module depends on, in the module's order;
  // each view valid as long as the module.
  virtual std::vector<std::string_view> dependencies() const { return {}; }
};

// The synchronous module interface. Each lifecycle operation returns success
// or one Error; the defaults succeed without effect.
class ServiceModule : public ModuleDeclarations {
 public:
  virtual Status init(ServiceContext& ctx);
  virtual Status before_start(ServiceContext& ctx);
  virtual Status start(ServiceContext& ctx);
  virtual Status after_start(ServiceContext& ctx);
  virtual Status before_shutdown(ServiceContext& ctx);
  virtual Status shutdown(ServiceContext& ctx);
  virtual Status after_shutdown(ServiceContext& ctx);
};

// The asynchronous module interface. Each lifecycle operation returns a
// pending result that completes with success or one Error; it may use the
// module and `ctx` until it is awaited. The defaults are ready successes.
class AsyncServiceModule : public ModuleDeclarations {
 public:
  using PendingStatus = rt::Pending<Status>;
  virtual PendingStatus init(ServiceContext& ctx);
  virtual PendingStatus before_start(ServiceContext& ctx);
  virtual PendingStatus start(ServiceContext& ctx);
  virtual PendingStatus after_start(ServiceContext& ctx);
  virtual PendingStatus before_shutdown(ServiceContext& ctx);
  virtual PendingStatus shutdown(ServiceContext& ctx);
  virtual PendingStatus after_shutdown(ServiceContext& ctx);
};

enum class ModuleKind : std::uint8_t { Sync = 0, Async = 1 };

// One registered module: its kind, the owned module object and `failed`.
// `failed` starts false; only the run sets it (a non-critical module's phase
// failed) and nothing clears it. Move-only.
class ModuleEntry {
 public:
  // REQUIRES: a non-null module.
  static ModuleEntry make_sync(std::unique_ptr<ServiceModule> module);
  static ModuleEntry make_async(std::unique_ptr<AsyncServiceModule> module);

  ModuleKind kind() const noexcept { return kind_; }
  // The declarations of either kind of module.
  const ModuleDeclarations& declarations() const noexcept;
  // The module when kind() is Sync / Async, else null.
  ServiceModule* sync_module() const noexcept { return sync_.get(); }
  AsyncServiceModule* async_module() const noexcept { return async_.get(); }

  bool failed = false;

 private:
  ModuleEntry() = default;
  ModuleKind kind_ = ModuleKind::Sync;
  std::unique_ptr<ServiceModule> sync_;
  std::unique_ptr<AsyncServiceModule> async_;
};

using ModuleList = std::vector<ModuleEntry>;

// The four declarations copied from a host's module description (the Python
// module classes). Every field is owned.
struct ModuleDeclaration {
  std::string name;
  std::vector<std::string> dependencies;
  std::int32_t priority = 0;
  bool is_critical = true;
};

// A module made from a declaration over either interface: answers 1-4 from
// its own copy; every lifecycle operation is the interface's default (success
// at once; for the asynchronous interface a result that completes without
// suspending the first time it is awaited). Never calls the host.
template <class Interface>
class DeclaredModule final : public Interface {
 public:
  explicit DeclaredModule(ModuleDeclaration decl) : decl_(std::move(decl)) {}
  std::string_view name() const override { return decl_.name; }
  bool is_critical() const override { return decl_.is_critical; }
  std::int32_t priority() const override { return decl_.priority; }
  std::vector<std::string_view> dependencies() const override {
    return {decl_.dependencies.begin(), decl_.dependencies.end()};
  }

 private:
  ModuleDeclaration decl_;
};

// The Python service module: a synchronous declared module.
using DeclaredServiceModule = DeclaredModule<ServiceModule>;
// The asynchronous Python service module and the Python module adapter.
using DeclaredAsyncServiceModule = DeclaredModule<AsyncServiceModule>;

}  // namespace zorv
