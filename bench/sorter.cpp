// Ordering 10 000 modules: no dependencies (one iteration), a random DAG of
// three dependencies each, and a chain (10 000 iterations). The anchor is the
// topological sort a user would write (Kahn's algorithm over a name map, ready
// modules taken by priority, then position) on the same declarations.
#include <benchmark/benchmark.h>

#include <memory>
#include <queue>
#include <unordered_map>
#include <random>
#include <string>
#include <vector>

#include "zorv/app/module.h"
#include "zorv/app/module_sorter.h"

namespace {

using zorv::DeclaredServiceModule;
using zorv::ModuleDeclaration;
using zorv::ModuleEntry;
using zorv::ModuleList;

enum class Shape { Independent, RandomDag, Chain };

// The generator is seeded anew with the same value on each call, so both benchmarks of a shape
// sort identical declarations. A module depends only on modules of lower index, which rules out
// cycles.
std::vector<ModuleDeclaration> declarations(Shape shape, int n) {
  std::mt19937 rng(42);
  std::vector<ModuleDeclaration> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    ModuleDeclaration d{"module-" + std::to_string(i), {}, std::uniform_int_distribution<int>(-3, 3)(rng), false};
    if (shape == Shape::Chain && i > 0) d.dependencies.push_back("module-" + std::to_string(i - 1));
    // The three draws are independent, so a name can repeat: module 1 can only draw from 0 to 0
    // and lists module-0 three times.
    if (shape == Shape::RandomDag && i > 0)
      for (int k = 0; k < 3; ++k)
        d.dependencies.push_back("module-" + std::to_string(std::uniform_int_distribution<int>(0, i - 1)(rng)));
    out.push_back(std::move(d));
  }
  return out;
}

// sort_modules takes the list by move, so each iteration builds fresh modules from the
// declarations while the clock is paused.
void BM_SortModules(benchmark::State& state, Shape shape) {
  const auto decls = declarations(shape, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    ModuleList list;
    list.reserve(decls.size());
    for (const auto& d : decls) list.push_back(ModuleEntry::make_sync(std::make_unique<DeclaredServiceModule>(d)));
    state.ResumeTiming();
    auto sorted = zorv::sort_modules(std::move(list));
    benchmark::DoNotOptimize(sorted);
    // Releasing the modules is not sorting (the anchor frees none either).
    state.PauseTiming();
    // Emptied while the clock is paused, because sorted leaves its scope only after timing has
    // resumed.
    sorted = ModuleList{};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Returns indices into decls. A repeated dependency is counted in waiting and listed in dependents
// equally often, so module 1 with module-0 three times starts at 3 and reaches 0 after three
// decrements. A module in a cycle, or with an undeclared dependency, would never reach 0 and would
// be absent from the result.
std::vector<int> kahn(const std::vector<ModuleDeclaration>& decls) {
  std::unordered_map<std::string, std::vector<int>> dependents;
  std::vector<int> waiting(decls.size(), 0);
  for (std::size_t i = 0; i < decls.size(); ++i)
    for (const auto& dep : decls[i].dependencies) {
      dependents[dep].push_back(static_cast<int>(i));
      ++waiting[i];
    }
  // The queue's top is the element that no other comes before, so true means a leaves after b.
  // Indices 0, 3 and 5 with priorities -1, 2 and 2 come out as 3, 5, 0.
  auto later = [&](int a, int b) {
    return decls[a].priority != decls[b].priority ? decls[a].priority < decls[b].priority : a > b;
  };
  std::priority_queue<int, std::vector<int>, decltype(later)> ready(later);
  for (std::size_t i = 0; i < decls.size(); ++i)
    if (waiting[i] == 0) ready.push(static_cast<int>(i));
  std::vector<int> order;
  order.reserve(decls.size());
  while (!ready.empty()) {
    const int i = ready.top();
    ready.pop();
    order.push_back(i);
    // A lookup with find adds no empty entry for a module that nothing depends on.
    if (auto it = dependents.find(decls[i].name); it != dependents.end())
      for (int d : it->second)
        if (--waiting[d] == 0) ready.push(d);
  }
  return order;
}

// kahn only reads the declarations, so nothing is rebuilt between iterations; its name map is
// built inside the timed part.
void BM_SortModulesKahn(benchmark::State& state, Shape shape) {
  const auto decls = declarations(shape, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto order = kahn(decls);
    benchmark::DoNotOptimize(order);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Arg reaches the functions as state.range(0), and must match within a zorv and anchor pair for
// their times to be comparable.
BENCHMARK_CAPTURE(BM_SortModules, independent, Shape::Independent)->Name("module_sort/independent/zorv")->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortModulesKahn, independent, Shape::Independent)->Name("module_sort/independent/anchor")->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortModules, random_dag, Shape::RandomDag)->Name("module_sort/random_dag/zorv")->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortModulesKahn, random_dag, Shape::RandomDag)->Name("module_sort/random_dag/anchor")->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortModules, chain, Shape::Chain)->Name("module_sort/chain/zorv")->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortModulesKahn, chain, Shape::Chain)->Name("module_sort/chain/anchor")->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
