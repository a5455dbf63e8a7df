// sort_modules — orders a module list so every module follows its dependencies.
//
// Works in iterations over the modules not yet placed ("remaining", initially
// the input order): the modules none of whose dependencies names a module
// still remaining are ready; they are placed as one batch, higher priority
// first and, at equal priority, in ascending position in remaining; then they
// leave remaining by swap-remove in descending position order (the last entry
// moves into each freed position), which fixes the positions of the next
// iteration. A dependency is satisfied only when every module bearing that
// name has been placed; a module may list a name twice or its own name (which
// can never be satisfied).
//
// Cost: O(N log N + E) for N modules and E listed dependencies (the name
// counts and waiting counts are kept up to date between iterations instead
// of being recounted). Runs on the caller's thread; no shared state.
#pragma once

#include "zorv/base/error.h"
#include "zorv/app/module.h"

namespace zorv {

// Takes the list over and returns the same entries in dependency order.
// Fails (the entries are then released) with
//   - MissingDependency(module_name, dependency) for the first module, in
//     input order, that lists a name no module has, and its first such name:
//     "Module {} depends on missing module: {}";
//   - CircularDependency(modules) when no remaining module is ready: every
//     remaining module's name in its present order in remaining,
//     "Circular dependency detected: a -> b".
Result<ModuleList> sort_modules(ModuleList modules);

}  // namespace zorv
