#include "zorv/app/module_sorter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace zorv {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

// Module names to dense group numbers (one group per distinct name): built
// once, so the rest of the sort works on integers only. Open addressing over
// a power-of-two table at most half full.
class NameGroups {
 public:
  explicit NameGroups(std::size_t names) : mask_(std::bit_ceil(std::max<std::size_t>(16, names * 2)) - 1) {
    slots_.resize(mask_ + 1);
  }

  // The group of `name`, a new one the first time the name is seen.
  std::uint32_t intern(std::string_view name) {
    const std::size_t h = std::hash<std::string_view>{}(name);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.group == kNone) {
        s = Slot{h, count_, name};
        return count_++;
      }
      if (s.hash == h && s.name == name) return s.group;
    }
  }
  // The group of `name`, or kNone when no module bears it.
  std::uint32_t find(std::string_view name) const {
    const std::size_t h = std::hash<std::string_view>{}(name);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.group == kNone) return kNone;
      if (s.hash == h && s.name == name) return s.group;
    }
  }
  std::uint32_t size() const noexcept { return count_; }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::uint32_t group = kNone;
    std::string_view name;
  };
  std::size_t mask_;
  std::vector<Slot> slots_;
  std::uint32_t count_ = 0;
};

}  // namespace

Result<ModuleList> sort_modules(ModuleList modules) {
  // Ids and positions are 32-bit: a position and a priority share one sort key.
  const std::uint32_t n = static_cast<std::uint32_t>(modules.size());
  std::vector<std::string_view> names(n);
  std::vector<std::string_view> listed;             // every listed dependency, module by module
  std::vector<std::uint32_t> first_listed(n + 1);   // module i's are [first_listed[i], first_listed[i + 1])
  listed.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto& decl = modules[i].declarations();
    names[i] = decl.name();
    first_listed[i] = static_cast<std::uint32_t>(listed.size());
    auto deps = decl.dependencies();
    listed.insert(listed.end(), deps.begin(), deps.end());
  }
  first_listed[n] = static_cast<std::uint32_t>(listed.size());

  NameGroups groups(n);
  std::vector<std::uint32_t> group(n);
  for (std::uint32_t i = 0; i < n; ++i) group[i] = groups.intern(names[i]);
  const std::uint32_t g = groups.size();

  // Missing dependencies can only show in the first iteration: later every
  // name is either remaining or placed. The lookup also resolves each listing.
  std::vector<std::uint32_t> listed_group(listed.size());
  std::vector<std::uint32_t> first_dependent(g + 1, 0);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t k = first_listed[i]; k < first_listed[i + 1]; ++k) {
      const std::uint32_t d = groups.find(listed[k]);
      if (d == kNone) return fail(Error::missing_dependency(std::string(names[i]), std::string(listed[k])));
      listed_group[k] = d;
      ++first_dependent[d + 1];
    }

  // dependents of group d: [first_dependent[d], first_dependent[d + 1]) in
  // `dependents`, one entry per listing, in input order.
  for (std::uint32_t d = 0; d < g; ++d) first_dependent[d + 1] += first_dependent[d];
  std::vector<std::uint32_t> dependents(listed.size());
  {
    std::vector<std::uint32_t> fill(first_dependent.begin(), first_dependent.end() - 1);
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t k = first_listed[i]; k < first_listed[i + 1]; ++k) dependents[fill[listed_group[k]]++] = i;
  }

  // How many modules bearing each name are still remaining.
  std::vector<std::uint32_t> named(g, 0);
  for (std::uint32_t i = 0; i < n; ++i) ++named[group[i]];

  // waiting[i]: listed dependencies of module i whose name is still remaining.
  std::vector<std::uint32_t> waiting(n);
  std::vector<std::uint32_t> remaining(n);  // module ids in present order
  std::vector<std::uint32_t> pos(n);        // module id -> position in remaining
  std::vector<std::uint32_t> ready;
  for (std::uint32_t i = 0; i < n; ++i) {
    waiting[i] = first_listed[i + 1] - first_listed[i];
    remaining[i] = i;
    pos[i] = i;
    if (waiting[i] == 0) ready.push_back(i);
  }

  std::vector<std::uint32_t> order;
  order.reserve(n);
  // (priority, position) of each ready module: ascending keys give higher
  // priority first, then ascending position.
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> removed;
  while (!remaining.empty()) {
    if (ready.empty()) {
      std::vector<std::string> cycle;
      cycle.reserve(remaining.size());
      for (auto id : remaining) cycle.emplace_back(names[id]);
      return fail(Error::circular_dependency(std::move(cycle)));
    }
    keys.clear();
    bool one_priority = true;
    std::int32_t first_priority = 0;
    for (std::size_t r = 0; r < ready.size(); ++r) {
      const std::uint32_t id = ready[r];
      const std::int32_t p = modules[id].declarations().priority();
      if (r == 0) first_priority = p;
      one_priority = one_priority && p == first_priority;
      const auto rank = static_cast<std::uint64_t>(std::int64_t{INT32_MAX} - p);
      keys.push_back(rank << 32 | pos[id]);
    }
    std::sort(keys.begin(), keys.end());
    const std::size_t batch_start = order.size();
    for (auto key : keys) order.push_back(remaining[static_cast<std::uint32_t>(key)]);

    if (keys.size() == remaining.size()) {
      remaining.clear();
    } else {
      // Swap-remove in descending position order keeps the other positions valid.
      auto take = [&](std::uint32_t p) {
        const std::uint32_t last = remaining.back();
        remaining[p] = last;
        pos[last] = p;
        remaining.pop_back();
      };
      if (one_priority) {
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) take(static_cast<std::uint32_t>(*it));
      } else {
        removed.clear();
        for (auto key : keys) removed.push_back(static_cast<std::uint32_t>(key));
        std::sort(removed.begin(), removed.end(), std::greater<>());
        for (auto p : removed) take(p);
      }
    }

    ready.clear();
    for (std::size_t b = batch_start; b < order.size(); ++b) {
      const std::uint32_t gr = group[order[b]];
      if (--named[gr] != 0) continue;
      for (std::uint32_t k = first_dependent[gr]; k < first_dependent[gr + 1]; ++k)
        if (--waiting[dependents[k]] == 0) ready.push_back(dependents[k]);
    }
  }

  ModuleList sorted;
  sorted.reserve(n);
  for (auto id : order) sorted.push_back(std::move(modules[id]));
  return sorted;
}

}  // namespace zorv
