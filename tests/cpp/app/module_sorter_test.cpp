/*
 * Tests the order in which sort_modules places modules, and the errors it returns for missing and
 * circular dependencies. Sorting goes in rounds: the modules that wait for nothing form a batch,
 * are ordered by priority, and are then swap-removed from the list, which can reorder the rest.
 * Hand-written cases pin the rules, and random lists are compared with two reference sorters in
 * this file, one that recounts everything each round and one that keeps running counts. Both
 * references work on Decl values, from which list_of builds the real module entries.
 */
#include "zorv/app/module_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>
#include <string_view>
#include <unordered_map>

#include "app_test_support.h"

namespace zorv {
namespace {

using testing::NamedModule;
using testing::names_of;

struct Decl {
  // The defaults and the non-explicit constructor let a case be written as {"A"} or {"A", {"B"}}.
  Decl(std::string n, std::vector<std::string> d = {}, std::int32_t p = 0)
      : name(std::move(n)), deps(std::move(d)), prio(p) {}
  std::string name;
  std::vector<std::string> deps;
  std::int32_t prio = 0;
};

ModuleList list_of(const std::vector<Decl>& decls) {
  ModuleList list;
  for (const auto& d : decls) list.push_back(ModuleEntry::make_sync(std::make_unique<NamedModule>(d.name, d.deps, d.prio)));
  return list;
}

// The host's modules followed by the two built-ins, as the builder does.
ModuleList with_builtins(const std::vector<Decl>& host) {
  ModuleList list = list_of(host);
  list.push_back(ModuleEntry::make_sync(std::make_unique<NamedModule>("ZORV.LogAnalytics")));
  list.push_back(ModuleEntry::make_sync(std::make_unique<NamedModule>("ZORV.LifecycleObserver")));
  return list;
}

// An empty error marks a case that must sort; otherwise the error text is compared and order is
// ignored.
struct SortCase {
  const char* what;
  std::vector<Decl> host;
  std::vector<std::string> order;  // empty when an error is expected
  std::string error;
};

TEST(SortModules, EveryExampleOfTheOrderingRules) {
  const std::string L = "ZORV.LogAnalytics", O = "ZORV.LifecycleObserver";
  // The swap-remove case, traced: A, B, C, D, L, O starts with A, C, L and O ready. Removing from
  // the back drops O and L, then D moves into C's place, then D moves into A's place. That leaves
  // D, B, so D comes out ahead of B although B was declared first.
  const std::vector<SortCase> cases = {
      {"no host module", {}, {L, O}, ""},
      {"independent modules keep their order", {{"A"}, {"B"}, {"C"}}, {"A", "B", "C", L, O}, ""},
      {"higher priority first, negative after the built-ins",
       {{"A", {}, 0}, {"B", {}, 5}, {"C", {}, -1}},
       {"B", "A", L, O, "C"},
       ""},
      {"swap-remove decides the second iteration's order",
       {{"A"}, {"B", {"A"}}, {"C"}, {"D", {"C"}}},
       {"A", "C", L, O, "D", "B"},
       ""},
      {"a two-module cycle lists the leftovers in their present order",
       {{"X"}, {"A", {"B"}}, {"B", {"A"}}},
       {},
       "Circular dependency detected: B -> A"},
      {"a module depending on itself", {{"A", {"A"}}}, {}, "Circular dependency detected: A"},
      {"the first missing dependency of the first module",
       {{"A", {"X", "Y"}}},
       {},
       "Module A depends on missing module: X"},
      {"missing dependency found before a cycle",
       {{"A", {"B"}}, {"B", {"A"}}, {"C", {"nope"}}},
       {},
       "Module C depends on missing module: nope"},
      {"a built-in as dependency", {{"A", {"ZORV.LogAnalytics"}}}, {L, O, "A"}, ""},
      {"a dependency listed twice counts like once", {{"B", {"A", "A"}}, {"A"}}, {"A", L, O, "B"}, ""},
      {"waiting for a member of a cycle is listed too",
       {{"A", {"B"}}, {"B", {"A"}}, {"W", {"A"}}},
       {},
       "Circular dependency detected: A -> B -> W"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sorted = sort_modules(with_builtins(c.host));
    if (c.error.empty()) {
      ASSERT_TRUE(sorted) << sorted.error().message();
      EXPECT_EQ(names_of(*sorted), c.order);
    } else {
      ASSERT_FALSE(sorted);
      EXPECT_EQ(sorted.error().message(), c.error);
    }
  }
}

TEST(SortModules, ErrorFieldsNameTheModuleAndDependency) {
  auto missing = sort_modules(with_builtins({{"A", {"X", "Y"}}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::missing_dependency("A", "X"));
  // X and the two built-ins go in the first round. Removing X last moves B from the back to the
  // front, so the leftovers read B, A and not A, B.
  auto cycle = sort_modules(with_builtins({{"X"}, {"A", {"B"}}, {"B", {"A"}}}));
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error(), Error::circular_dependency({"B", "A"}));
}

TEST(SortModules, ADuplicatedNameIsSatisfiedOnlyWhenBothArePlaced) {
  // N(2) waits for Z, so M (depending on N) must wait for both modules named N.
  auto sorted = sort_modules(with_builtins({{"M", {"N"}}, {"N"}, {"N", {"Z"}}, {"Z"}}));
  ASSERT_TRUE(sorted);
  // The first N and Z go in round one with the built-ins, the second N in round two, and M in
  // round three.
  EXPECT_EQ(names_of(*sorted),
            (std::vector<std::string>{"N", "Z", "ZORV.LogAnalytics", "ZORV.LifecycleObserver", "N", "M"}));
}

TEST(SortModules, EntriesAreMovedWhole) {
  ModuleList list;
  // The raw pointer is kept only to compare identity later; the unique_ptr made on the next line
  // owns the module.
  auto* a = new NamedModule("A", {"B"});
  list.push_back(ModuleEntry::make_sync(std::unique_ptr<ServiceModule>(a)));
  list.push_back(ModuleEntry::make_async(std::make_unique<DeclaredAsyncServiceModule>(ModuleDeclaration{"B", {}, 0, true})));
  // Set on B, which must come out first because A depends on it: the flag and the kind have to
  // travel with their entry instead of staying at index 1.
  list[1].failed = true;
  auto sorted = sort_modules(std::move(list));
  ASSERT_TRUE(sorted);
  EXPECT_EQ((*sorted)[0].kind(), ModuleKind::Async);
  EXPECT_TRUE((*sorted)[0].failed);
  EXPECT_EQ((*sorted)[1].sync_module(), a);
}

// The sorter as its rules are written: recount everything every iteration.
Result<std::vector<std::string>> reference_sort(const std::vector<Decl>& input) {
  std::vector<Decl> remaining = input;
  std::vector<std::string> sorted;
  while (!remaining.empty()) {
    // Only the presence of a name is used, so it does not matter that repeated names overwrite
    // each other's index.
    std::unordered_map<std::string, std::size_t> names;
    for (std::size_t i = 0; i < remaining.size(); ++i) names[remaining[i].name] = i;
    // Counts the dependencies whose name is still borne by an unplaced module. One listed twice
    // adds 2, which changes nothing, as only zero or not zero matters. A module naming itself
    // never reaches zero.
    std::vector<std::size_t> count(remaining.size(), 0);
    for (std::size_t i = 0; i < remaining.size(); ++i)
      for (const auto& d : remaining[i].deps) {
        if (names.contains(d))
          ++count[i];
        else if (std::find(sorted.begin(), sorted.end(), d) == sorted.end())
          return fail(Error::missing_dependency(remaining[i].name, d));
      }
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < remaining.size(); ++i)
      if (count[i] == 0) ready.push_back(i);
    // Each module left waits for another one left, or for itself. That covers the cycle's members
    // and also modules that merely wait for them.
    if (ready.empty()) {
      std::vector<std::string> left;
      for (const auto& r : remaining) left.push_back(r.name);
      return fail(Error::circular_dependency(left));
    }
    // Two orders are needed: batch is sorted by priority for the output, while ready stays in
    // index order for the removal below.
    std::vector<std::size_t> batch = ready;
    // Priority counts only within one round: a ready module of priority -1 still precedes one of
    // priority 5 that has to wait. The sort is stable, so equal priorities keep their present
    // order.
    std::stable_sort(batch.begin(), batch.end(),
                     [&](std::size_t a, std::size_t b) { return remaining[a].prio > remaining[b].prio; });
    // The names are copied first, because the removal below makes the indexes stale.
    std::vector<std::string> batch_names;
    for (auto i : batch) batch_names.push_back(remaining[i].name);
    // Goes from the highest index down, so the element moved in from the back is never a ready one
    // still to be removed, and the lower ready indexes stay valid.
    for (auto it = ready.rbegin(); it != ready.rend(); ++it) {
      remaining[*it] = remaining.back();
      remaining.pop_back();
    }
    sorted.insert(sorted.end(), batch_names.begin(), batch_names.end());
  }
  return sorted;
}

TEST(SortModules, MatchesTheIterativeRulesOnRandomGraphs) {
  // The fixed seed gives the same lists on each run with the same standard library, so the round
  // printed on failure can be reproduced.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 400; ++round) {
    const int n = std::uniform_int_distribution<int>(0, 30)(rng);
    const int name_pool = std::max(1, n - std::uniform_int_distribution<int>(0, 3)(rng));  // some repeats
    const bool allow_cycles = round % 4 == 0;
    const bool allow_missing = round % 7 == 0;
    std::vector<Decl> decls;
    for (int i = 0; i < n; ++i) {
      // Initializers in braces are evaluated left to right, so the draws for name and priority
      // happen in a fixed order.
      Decl d{"m" + std::to_string(std::uniform_int_distribution<int>(0, name_pool - 1)(rng)), {},
             std::uniform_int_distribution<int>(-2, 2)(rng)};
      const int ndeps = std::uniform_int_distribution<int>(0, 3)(rng);
      for (int k = 0; k < ndeps; ++k) {
        if (allow_missing && std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
          d.deps.push_back("missing" + std::to_string(k));
        } else if (allow_cycles && i > 0) {
          d.deps.push_back(decls[std::uniform_int_distribution<int>(0, i - 1)(rng)].name);
        } else if (i > 0) {
          // Depend only on names used by earlier modules with a smaller index,
          // which alone cannot make a cycle unless names repeat.
          d.deps.push_back(decls[std::uniform_int_distribution<int>(0, i - 1)(rng)].name);
        }
      }
      decls.push_back(std::move(d));
    }
    auto got = sort_modules(list_of(decls));
    auto want = reference_sort(decls);
    // Agreement on success or failure comes first; only then is there a value or an error on both
    // sides to compare.
    ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round;
    if (!want) {
      EXPECT_EQ(got.error(), want.error()) << "round " << round;
      continue;
    }
    EXPECT_EQ(names_of(*got), *want) << "round " << round;
    // Every module comes after every module bearing a name it depends on.
    std::multiset<std::string> placed;
    // How many modules bear each name in the whole list. When a module is reached, placed must
    // already hold that many for each of its dependencies, which checks the result without relying
    // on the reference sorter.
    std::unordered_map<std::string, std::size_t> total;
    for (const auto& d : decls) ++total[d.name];
    for (const auto& e : *got) {
      for (auto dep : e.declarations().dependencies())
        EXPECT_EQ(placed.count(std::string(dep)), total[std::string(dep)]) << "round " << round;
      placed.insert(std::string(e.declarations().name()));
    }
  }
}

// Larger lists: big batches of one priority, the extreme priorities, long
// chains and repeated names, each against the rules as written.
TEST(SortModules, MatchesTheIterativeRulesOnLargerLists) {
  std::mt19937 rng(20261216);
  // INT32_MIN has no positive counterpart in 32 bits, so ordering by a negated priority would go
  // wrong here.
  const std::int32_t extremes[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
  for (int round = 0; round < 60; ++round) {
    const int n = std::uniform_int_distribution<int>(50, 300)(rng);
    const bool one_priority = round % 3 == 0;
    // In a chain each module depends on the one declared just before it. With unique names this
    // places one module per round, the largest number of rounds a list can need.
    const bool chain = round % 5 == 1;
    const bool allow_cycles = round % 6 == 2;
    const int name_pool = round % 4 == 3 ? n / 2 : n;
    std::vector<Decl> decls;
    for (int i = 0; i < n; ++i) {
      const std::int32_t prio = one_priority ? 7 : extremes[std::uniform_int_distribution<int>(0, 4)(rng)];
      // A full-size pool names each module by its index, so names are unique; a halved pool draws
      // them at random, so they repeat.
      Decl d{"m" + std::to_string(name_pool == n ? i : std::uniform_int_distribution<int>(0, name_pool - 1)(rng)), {},
             prio};
      if (chain && i > 0) {
        d.deps.push_back(decls[i - 1].name);
      } else if (i > 0) {
        const int ndeps = std::uniform_int_distribution<int>(0, 2)(rng);
        for (int k = 0; k < ndeps; ++k) {
          // With cycles allowed, j may be i itself or a later module, whose name is written out
          // because it is not in decls yet. These rounds are even and the halved pool needs an odd
          // one, so module j will indeed be called "m" plus j, and no dependency is missing.
          const int hi = allow_cycles ? n - 1 : i - 1;
          const int j = std::uniform_int_distribution<int>(0, hi)(rng);
          d.deps.push_back(j < i ? decls[j].name : "m" + std::to_string(j % name_pool));
        }
      }
      decls.push_back(std::move(d));
    }
    auto got = sort_modules(list_of(decls));
    auto want = reference_sort(decls);
    ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round;
    if (!want)
      EXPECT_EQ(got.error(), want.error()) << "round " << round;
    else
      EXPECT_EQ(names_of(*got), *want) << "round " << round;
  }
}

// The sorter as it was with name maps and per-round comparison sorts, kept as
// the reference for the order and the errors.
Result<std::vector<std::string>> map_based_sort(const std::vector<Decl>& input) {
  const std::size_t n = input.size();
  // Holds how many modules of each name are still unplaced. The keys are views into input, so
  // input must outlive the map and keep its strings in place.
  std::unordered_map<std::string_view, std::size_t> name_count;
  for (const auto& d : input) ++name_count[d.name];
  // Needs the finished name_count; checking while still counting would report a dependency on a
  // later module as missing.
  for (const auto& d : input)
    for (const auto& dep : d.deps)
      if (!name_count.contains(dep)) return fail(Error::missing_dependency(d.name, dep));
  std::vector<std::size_t> waiting(n, 0);
  std::unordered_map<std::string_view, std::vector<std::size_t>> dependents;
  for (std::size_t i = 0; i < n; ++i) {
    // Dependencies listed twice are counted twice here and entered twice in dependents, so the two
    // decrements later bring the count back to zero.
    waiting[i] = input[i].deps.size();
    for (const auto& dep : input[i].deps) dependents[dep].push_back(i);
  }
  // remaining and pos are kept as inverses: for each unplaced id, remaining[pos[id]] is id.
  std::vector<std::size_t> remaining(n), pos(n), ready, next_ready;
  for (std::size_t i = 0; i < n; ++i) {
    remaining[i] = pos[i] = i;
    if (waiting[i] == 0) ready.push_back(i);
  }
  std::vector<std::string> order;
  while (!remaining.empty()) {
    if (ready.empty()) {
      std::vector<std::string> cycle;
      for (auto id : remaining) cycle.push_back(input[id].name);
      return fail(Error::circular_dependency(std::move(cycle)));
    }
    // Positions are unique, so no two ids compare equal and a plain sort gives the same result as
    // a stable one. It has to run before the removal below changes pos.
    std::sort(ready.begin(), ready.end(), [&](std::size_t a, std::size_t b) {
      if (input[a].prio != input[b].prio) return input[a].prio > input[b].prio;
      return pos[a] < pos[b];
    });
    for (auto id : ready) order.push_back(input[id].name);
    std::vector<std::size_t> by_pos(ready);
    std::sort(by_pos.begin(), by_pos.end(), [&](std::size_t a, std::size_t b) { return pos[a] > pos[b]; });
    for (auto id : by_pos) {
      const std::size_t p = pos[id];
      remaining[p] = remaining.back();
      // The id moved in from the back needs its new position, or later rounds would order ties by
      // a stale one. If the removed id is itself the last, this writes the value it already has.
      pos[remaining.back()] = p;
      remaining.pop_back();
    }
    next_ready.clear();
    for (auto id : ready) {
      // A name is released only when its last bearer is placed. With two modules named N, the
      // count goes from 2 to 1 and the dependents keep waiting, then to 0 and they are freed.
      if (--name_count[input[id].name] != 0) continue;
      auto it = dependents.find(input[id].name);
      if (it == dependents.end()) continue;
      for (auto j : it->second)
        if (--waiting[j] == 0) next_ready.push_back(j);
    }
    ready.swap(next_ready);
  }
  return order;
}

// Random lists with every feature at once: repeated names, a module listing
// its own name or one name twice, names no module has, cycles through
// repeated names, mixed and extreme priorities, empty names. Order and error
// (kind, module, dependency, every name of a cycle) as the map-based sorter.
TEST(SortModules, SameOrderAndErrorsAsTheMapBasedSorter) {
  std::mt19937 rng(20261217);
  const std::int32_t priorities[] = {INT32_MIN, INT32_MIN + 1, -7, -1, 0, 0, 0, 1, 3, INT32_MAX - 1, INT32_MAX};
  // Counted so that the test fails if the generator drifts towards one outcome and leaves the
  // other nearly untested.
  int errors = 0, sorted_ok = 0;
  for (int round = 0; round < 3000; ++round) {
    // Every 50th round is the empty list and the other multiples of 10 go up to 400 modules; the
    // rest stay at 24 or fewer, which keeps 3000 rounds affordable.
    const int n = round % 50 == 0 ? 0 : std::uniform_int_distribution<int>(1, round % 10 == 0 ? 400 : 24)(rng);
    // With n = 24 the pool holds 16 to 24 names. They are drawn with replacement, so repeats are
    // common and some names may go unused.
    const int pool = std::max(1, n - std::uniform_int_distribution<int>(0, std::max(1, n / 3))(rng));
    const int feature = round % 8;  // 0-1: acyclic by index, 2: cycles, 3: self, 4: missing, else mixed
    const int prio_kinds = 1 + round % 4;
    std::vector<Decl> decls;
    for (int i = 0; i < n; ++i) {
      const int id = std::uniform_int_distribution<int>(0, pool - 1)(rng);
      Decl d{id == 0 && round % 5 == 0 ? std::string() : "m" + std::to_string(id), {},
             priorities[std::uniform_int_distribution<int>(0, prio_kinds * 2)(rng) % std::size(priorities)]};
      const int ndeps = std::uniform_int_distribution<int>(0, 4)(rng);
      for (int k = 0; k < ndeps; ++k) {
        // One draw picks the kind of dependency. In the mixed rounds 0-2 gives a name nobody has,
        // 3-5 the module's own, 6-14 one from the pool, and the rest the name of an earlier
        // module.
        const int r = std::uniform_int_distribution<int>(0, 99)(rng);
        if ((feature == 4 || feature > 4) && r < 3) {
          d.deps.push_back("gone" + std::to_string(r));
        } else if ((feature == 3 || feature > 4) && r < 6) {
          d.deps.push_back(d.name);
        } else if (feature == 2 || (feature > 4 && r < 15)) {
          d.deps.push_back("m" + std::to_string(std::uniform_int_distribution<int>(0, pool - 1)(rng)));
        } else if (i > 0) {
          d.deps.push_back(decls[std::uniform_int_distribution<int>(0, i - 1)(rng)].name);
          if (r > 90) d.deps.push_back(d.deps.back());  // listed twice
        }
      }
      decls.push_back(std::move(d));
    }
    auto got = sort_modules(list_of(decls));
    auto want = map_based_sort(decls);
    ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round;
    if (!want) {
      ++errors;
      ASSERT_EQ(got.error(), want.error()) << "round " << round;
      EXPECT_EQ(got.error().message(), want.error().message()) << "round " << round;
    } else {
      ++sorted_ok;
      ASSERT_EQ(names_of(*got), *want) << "round " << round;
    }
  }
  // Both outcomes were met often.
  EXPECT_GT(errors, 200);
  EXPECT_GT(sorted_ok, 200);
}

}  // namespace
}  // namespace zorv
