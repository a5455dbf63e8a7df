/*
 * Drives the module list through one whole run. Sync modules are initialised and then started in
 * list order, async modules follow with their own start steps, and shutdown walks the list
 * backwards, sync modules first. Module calls happen under the list's write lock, while hooks are
 * emitted with that lock released. Failed module calls go to on_failure, which either ends the run
 * or marks the entry and lets the run go on.
 */
#include "zorv/app/app_runtime.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "zorv/log/logger.h"

namespace zorv {
namespace {

constexpr std::string_view kTarget = "ZORV.Runtime";

// Holds a copy of what hooks and failure handling need, so the name stays usable after the list
// lock is released.
struct ModuleRunRecord {
  std::string name;
  std::size_t index = 0;
  bool available = false;
  bool is_critical = false;
};

// Pairs a phase with the method that carries it out, so a failure can be reported under the right
// phase.
struct Step {
  ModulePhase phase;
  Status (ServiceModule::*call)(ServiceContext&);
};
struct AsyncStep {
  ModulePhase phase;
  AsyncServiceModule::PendingStatus (AsyncServiceModule::*call)(ServiceContext&);
};

// Array order is call order. Init is not here because go() runs it in a separate loop, which lets
// every sync init call finish before the first before_start.
constexpr std::array<Step, 3> kStart = {{{ModulePhase::BeforeStart, &ServiceModule::before_start},
                                         {ModulePhase::Start, &ServiceModule::start},
                                         {ModulePhase::AfterStart, &ServiceModule::after_start}}};
constexpr std::array<Step, 3> kShutdown = {{{ModulePhase::BeforeShutdown, &ServiceModule::before_shutdown},
                                            {ModulePhase::Shutdown, &ServiceModule::shutdown},
                                            {ModulePhase::AfterShutdown, &ServiceModule::after_shutdown}}};
// Init is part of this table, unlike in kStart: an async module goes through all four steps before
// the next async module begins its init.
constexpr std::array<AsyncStep, 4> kAsyncStart = {{{ModulePhase::AsyncInit, &AsyncServiceModule::init},
                                                   {ModulePhase::AsyncBeforeStart, &AsyncServiceModule::before_start},
                                                   {ModulePhase::AsyncStart, &AsyncServiceModule::start},
                                                   {ModulePhase::AsyncAfterStart, &AsyncServiceModule::after_start}}};
constexpr std::array<AsyncStep, 3> kAsyncShutdown = {
    {{ModulePhase::AsyncBeforeShutdown, &AsyncServiceModule::before_shutdown},
     {ModulePhase::AsyncShutdown, &AsyncServiceModule::shutdown},
     {ModulePhase::AsyncAfterShutdown, &AsyncServiceModule::after_shutdown}}};

// A failed module call: which phase and its error.
struct CallFailure {
  ModulePhase phase;
  Error error;
};

class Run {
 public:
  // Both arguments are kept as references, so the context and the list must outlive this object.
  Run(ServiceContext& ctx, const AppRuntime::SharedModules& modules) : ctx_(ctx), modules_(*modules) {}

  Status go() {
    // Apart from the one emit whose result is discarded below, a hook error ends the run at once
    // and is returned to the caller.
    if (auto st = emit(HookKind::Startup); !st) return st;
    if (auto st = emit(HookKind::BeforeModulesInit); !st) return st;
    // The size is read once and sets the range of all the loops below. Since the lock is released
    // between steps, each access checks its index against the current size again.
    const std::size_t count = modules_.read()->size();
    const auto records = make_records(count);

    for (const auto& r : records) {
      if (!r.available) continue;
      if (auto st = emit(HookKind::BeforeModulesInit, r.name, ModulePhase::Init); !st) return st;
      std::optional<CallFailure> failure;
      {
        auto list = modules_.write();
        if (r.index < list->size()) {
          if (auto* m = (*list)[r.index].sync_module()) {
            if (auto st = m->init(ctx_); !st) failure = CallFailure{ModulePhase::Init, std::move(st.error())};
          }
        }
      }
      // Handled after the block above has released the write lock, because on_failure takes that
      // same lock itself and would otherwise wait for its own caller.
      if (failure)
        if (auto st = on_failure(r.name, r.index, r.is_critical, std::move(*failure)); !st) return st;
    }
    if (auto st = emit(HookKind::AfterModulesInit); !st) return st;
    if (auto st = emit(HookKind::BeforeModulesStart); !st) return st;

    for (const auto& r : records) {
      if (!r.available) continue;
      std::optional<CallFailure> failure;
      {
        auto list = modules_.write();
        if (r.index < list->size())
          if (auto* m = (*list)[r.index].sync_module()) failure = call_steps(*m, kStart);
      }
      if (failure) {
        if (auto st = on_failure(r.name, r.index, r.is_critical, std::move(*failure)); !st) return st;
        continue;
      }
      // The three phase hooks follow the calls: a handler sees BeforeStart, Start and AfterStart
      // only once after_start has returned, and sees none of them if a step failed.
      for (const auto& s : kStart)
        if (auto st = emit(HookKind::BeforeModulesStart, r.name, s.phase); !st) return st;
    }
    if (auto st = emit(HookKind::AfterModulesStart); !st) return st;

    for (std::size_t i = 0; i < count; ++i)
      if (auto st = async_pass(i, kAsyncStart, HookKind::BeforeModulesStart); !st) return st;
    if (auto st = emit(HookKind::AfterModulesStart); !st) return st;

    (void)emit(HookKind::BeforeModulesShutdown);  // an error here lets shutdown go on
    // The test comes before the decrement takes effect, so a count of 3 visits 2, 1, 0 and a count
    // of 0 visits nothing, without the unsigned index wrapping in the body.
    for (std::size_t i = count; i-- > 0;)
      if (auto st = sync_shutdown(i); !st) return st;
    if (auto st = emit(HookKind::AfterModulesShutdown); !st) return st;
    // The async half gets its own Before and After pair, so handlers receive both run-wide
    // shutdown hooks twice in a full run.
    if (auto st = emit(HookKind::BeforeModulesShutdown); !st) return st;
    for (std::size_t i = count; i-- > 0;)
      if (auto st = async_pass(i, kAsyncShutdown, HookKind::BeforeModulesShutdown); !st) return st;
    if (auto st = emit(HookKind::AfterModulesShutdown); !st) return st;
    return emit(HookKind::Shutdown);
  }

 private:
  // Without module and phase the event concerns the whole run; with them it concerns one step of
  // one module.
  Status emit(HookKind kind, std::optional<std::string_view> module = std::nullopt,
              std::optional<ModulePhase> phase = std::nullopt) {
    return ctx_.hooks().emit(kind, ctx_, module, phase);
  }

  std::vector<ModuleRunRecord> make_records(std::size_t count) {
    std::vector<ModuleRunRecord> records(count);
    auto list = modules_.read();
    for (std::size_t i = 0; i < count; ++i) {
      records[i].index = i;
      // A skipped entry keeps available false and an empty name, so a record's position still
      // equals its list index.
      if (i >= list->size() || (*list)[i].failed) continue;
      const auto& decl = (*list)[i].declarations();
      records[i].available = true;
      records[i].name = std::string(decl.name());
      records[i].is_critical = decl.is_critical();
    }
    return records;
  }

  template <std::size_t N>
  std::optional<CallFailure> call_steps(ServiceModule& m, const std::array<Step, N>& steps) {
    // The call through a member pointer is virtual, so the module's override runs. The first error
    // stops the loop and the module's remaining steps are not called.
    for (const auto& s : steps)
      if (auto st = (m.*s.call)(ctx_); !st) return CallFailure{s.phase, std::move(st.error())};
    return std::nullopt;
  }

  template <std::size_t N>
  std::optional<CallFailure> await_steps(AsyncServiceModule& m, const std::array<AsyncStep, N>& steps) {
    // Each result is awaited before the next step is called, so one module's steps never overlap.
    for (const auto& s : steps)
      if (auto st = (m.*s.call)(ctx_).await(); !st) return CallFailure{s.phase, std::move(st.error())};
    return std::nullopt;
  }

  // Selects position i when it holds a not-failed entry of `kind`.
  std::optional<ModuleRunRecord> select(std::size_t i, ModuleKind kind) {
    // The read lock ends with this function, which is why the result is a copy. The failed mark is
    // read afresh here, so marks set earlier in the run count.
    auto list = modules_.read();
    if (i >= list->size()) return std::nullopt;
    const auto& e = (*list)[i];
    if (e.kind() != kind || e.failed) return std::nullopt;
    return ModuleRunRecord{std::string(e.declarations().name()), i, true, e.declarations().is_critical()};
  }

  Status sync_shutdown(std::size_t i) {
    auto r = select(i, ModuleKind::Sync);
    if (!r) return {};
    std::optional<CallFailure> failure;
    {
      // The lock was released after select, so the index is checked once more under the write
      // lock.
      auto list = modules_.write();
      if (i < list->size())
        if (auto* m = (*list)[i].sync_module()) failure = call_steps(*m, kShutdown);
    }
    if (failure) return on_failure(r->name, i, r->is_critical, std::move(*failure));
    for (const auto& s : kShutdown)
      if (auto st = emit(HookKind::BeforeModulesShutdown, r->name, s.phase); !st) return st;
    return {};
  }

  // Serves both ends of the run: steps says what to call and announce which hook kind reports it.
  // Entries that are not async or have failed are passed over with success.
  template <std::size_t N>
  Status async_pass(std::size_t i, const std::array<AsyncStep, N>& steps, HookKind announce) {
    auto r = select(i, ModuleKind::Async);
    if (!r) return {};
    std::optional<CallFailure> failure;
    {
      // The lock stays held while the module's pending results are awaited.
      auto list = modules_.write();
      if (i < list->size())
        if (auto* m = (*list)[i].async_module()) failure = await_steps(*m, steps);
    }
    if (failure) return on_failure(r->name, i, r->is_critical, std::move(*failure));
    for (const auto& s : steps)
      if (auto st = emit(announce, r->name, s.phase); !st) return st;
    return {};
  }

  // Logs the failure in either case. A critical module's error is returned and ends the run; for
  // other modules the entry is marked and success is returned. Callers must not hold the list
  // lock.
  Status on_failure(const std::string& name, std::size_t index, bool critical, CallFailure failure) {
    ctx_.logger()->error(kTarget, "module=" + name + " phase=" + std::string(module_phase_text(failure.phase)) +
                                      " error=" + failure.error.message());
    if (critical) return fail(std::move(failure.error));
    auto list = modules_.write();
    if (index < list->size()) (*list)[index].failed = true;
    return {};
  }

  ServiceContext& ctx_;
  rt::FairRwLock<ModuleList>& modules_;
};

}  // namespace

// Each call works from new records, but failed marks live in the shared list, so an entry marked
// in an earlier run stays out.
Status AppRuntime::run() { return Run(context_, modules_).go(); }

}  // namespace zorv
