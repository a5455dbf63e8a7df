// Ordering 10 000 modules: no dependencies (one iteration), a random DAG of
// three dependencies each, and a chain (10 000 iterations).
#include <benchmark/benchmark.h>

#include <memory>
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

std::vector<ModuleDeclaration> declarations(Shape shape, int n) {
  std::mt19937 rng(42);
  std::vector<ModuleDeclaration> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    ModuleDeclaration d{"module-" + std::to_string(i), {}, std::uniform_int_distribution<int>(-3, 3)(rng), false};
    if (shape == Shape::Chain && i > 0) d.dependencies.push_back("module-" + std::to_string(i - 1));
    if (shape == Shape::RandomDag && i > 0)
      for (int k = 0; k < 3; ++k)
        d.dependencies.push_back("module-" + std::to_string(std::uniform_int_distribution<int>(0, i - 1)(rng)));
    out.push_back(std::move(d));
  }
  return out;
}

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
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK_CAPTURE(BM_SortModules, independent, Shape::Independent)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortModules, random_dag, Shape::RandomDag)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortModules, chain, Shape::Chain)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
