// zorv::AppRuntime — the built application and its lifecycle run.
//
// A runtime is the service context plus a shared handle to the ordered module
// list behind an rt::FairRwLock. Copies (`clone`) have their own copy of the
// context (same services) and share the list, so the `failed` marks of one
// run hold for every later run of every copy. Nothing records whether a
// runtime runs or has run.
//
// `run` drives every module through the lifecycle on the calling thread and
// spawns nothing; the host binding calls it inside an rt::CallScope (which it
// opens before the host's callback), so it runs on a thread that drives
// asynchronous work. Order of one run:
//   Startup; BeforeModulesInit; init pass (every available module gets
//   BeforeModulesInit/Init before its call; only synchronous ones are
//   called); AfterModulesInit; BeforeModulesStart; start pass (synchronous:
//   before_start, start, after_start, then three BeforeModulesStart events
//   for every available module); AfterModulesStart; asynchronous start pass
//   (init..after_start awaited, then four events); AfterModulesStart;
//   BeforeModulesShutdown (its error ignored); synchronous shutdown pass in
//   reverse order; AfterModulesShutdown; BeforeModulesShutdown; asynchronous
//   shutdown pass in reverse order; AfterModulesShutdown; Shutdown.
// A failing module call is logged at Error on "ZORV.Runtime" as
// "module={} phase={} error={}"; a critical module's failure ends the run at
// once with its error; otherwise the module is marked failed and left out of
// the later passes that check the mark and of every later run. A failing hook
// handler ends the run at once (except on the first BeforeModulesShutdown).
// Ending at once shuts nothing down and emits no Shutdown.
// The list's write lock is taken afresh around one module's calls in one
// pass; no lock is held while an event is emitted or a failure is logged.
#pragma once

#include <memory>

#include "zorv/base/error.h"
#include "zorv/app/module.h"
#include "zorv/app/service_context.h"
#include "zorv/rt/fair_rw_lock.h"

namespace zorv {

class AppRuntime {
 public:
  using SharedModules = std::shared_ptr<rt::FairRwLock<ModuleList>>;

  // REQUIRES: a non-null module list.
  AppRuntime(ServiceContext context, SharedModules modules)
      : context_(std::move(context)), modules_(std::move(modules)) {}

  // A copy of the context and a second handle to the same module list.
  AppRuntime clone() const { return AppRuntime(context_, modules_); }

  // One complete lifecycle run with this runtime's context. Returns success,
  // or the Error of the critical module or hook handler that ended the run,
  // unchanged.
  Status run();

  const ServiceContext& context() const noexcept { return context_; }
  const SharedModules& modules() const noexcept { return modules_; }

 private:
  ServiceContext context_;
  SharedModules modules_;
};

}  // namespace zorv
