#include "zorv/app/module_sorter.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorv {

Result<ModuleList> sort_modules(ModuleList modules) {
  const std::size_t n = modules.size();
  std::vector<std::string_view> names(n);
  std::vector<std::vector<std::string_view>> deps(n);
  // How many modules bearing each name are still remaining.
  std::unordered_map<std::string_view, std::size_t> name_count;
  name_count.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& decl = modules[i].declarations();
    names[i] = decl.name();
    deps[i] = decl.dependencies();
    ++name_count[names[i]];
  }

  // Missing dependencies can only show in the first iteration: later every
  // name is either remaining or placed.
  for (std::size_t i = 0; i < n; ++i)
    for (auto d : deps[i])
      if (!name_count.contains(d)) return fail(Error::missing_dependency(std::string(names[i]), std::string(d)));

  // waiting[i]: listed dependencies of module i whose name is still remaining;
  // dependents[name]: one entry per listing of that name.
  std::vector<std::size_t> waiting(n, 0);
  std::unordered_map<std::string_view, std::vector<std::size_t>> dependents;
  dependents.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    waiting[i] = deps[i].size();
    for (auto d : deps[i]) dependents[d].push_back(i);
  }

  std::vector<std::size_t> remaining(n);  // module ids in present order
  std::vector<std::size_t> pos(n);        // module id -> position in remaining
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < n; ++i) {
    remaining[i] = i;
    pos[i] = i;
    if (waiting[i] == 0) ready.push_back(i);
  }

  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<std::int32_t> prio(n, 0);
  std::vector<std::size_t> next_ready;
  while (!remaining.empty()) {
    if (ready.empty()) {
      std::vector<std::string> cycle;
      cycle.reserve(remaining.size());
      for (auto id : remaining) cycle.emplace_back(names[id]);
      return fail(Error::circular_dependency(std::move(cycle)));
    }
    for (auto id : ready) prio[id] = modules[id].declarations().priority();
    std::sort(ready.begin(), ready.end(), [&](std::size_t a, std::size_t b) {
      if (prio[a] != prio[b]) return prio[a] > prio[b];
      return pos[a] < pos[b];
    });
    order.insert(order.end(), ready.begin(), ready.end());

    // Swap-remove in descending position order keeps the other positions valid.
    std::vector<std::size_t> by_pos(ready);
    std::sort(by_pos.begin(), by_pos.end(), [&](std::size_t a, std::size_t b) { return pos[a] > pos[b]; });
    for (auto id : by_pos) {
      const std::size_t p = pos[id];
      const std::size_t last = remaining.back();
      remaining[p] = last;
      pos[last] = p;
      remaining.pop_back();
    }

    next_ready.clear();
    for (auto id : ready) {
      auto& count = name_count[names[id]];
      if (--count != 0) continue;
      auto it = dependents.find(names[id]);
      if (it == dependents.end()) continue;
      for (auto j : it->second)
        if (--waiting[j] == 0) next_ready.push_back(j);
    }
    ready.swap(next_ready);
  }

  ModuleList sorted;
  sorted.reserve(n);
  for (auto id : order) sorted.push_back(std::move(modules[id]));
  return sorted;
}

}  // namespace zorv
