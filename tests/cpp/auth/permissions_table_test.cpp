// The manager's storage: the keyed text table, its hasher, the per-user slot
// list, and the manager over many users and reused role slots.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zorv/auth/permissions.h"
#include "zorv/auth/slot_list.h"
#include "zorv/auth/text_table.h"

namespace zorv::auth {
namespace {

// Random inserts, erases and lookups checked against std::unordered_map. The
// hash is the test's choice: a few distinct values force long probe runs and
// the moves of deletion; the real hasher covers the ordinary spread.
void run_against_reference(std::uint64_t (*hash)(const std::string&), int keys, int steps) {
  TextTable<int> table;
  std::unordered_map<std::string, int> ref;
  // The fixed seed repeats the same sequence of operations on each run, so a failure can be
  // reproduced.
  std::mt19937 rng(7);
  for (int step = 0; step < steps; ++step) {
    std::string key = "k" + std::to_string(rng() % keys);
    // The caller supplies the hash for insert, erase and find alike, so one key must give the same
    // number each time or its entry would be missed.
    const std::uint64_t h = hash(key);
    switch (rng() % 3) {
      case 0: {
        // Like emplace, inserting a key that is present keeps the old value and reports false. The
        // returned entry is then the existing one, so its value may come from an earlier step.
        auto [entry, added] = table.insert(h, key, step);
        auto [it, ref_added] = ref.emplace(key, step);
        ASSERT_EQ(added, ref_added) << key;
        ASSERT_EQ(entry->value, it->second) << key;
        break;
      }
      case 1:
        ASSERT_EQ(table.erase(h, key), ref.erase(key) == 1) << key;
        break;
      default: {
        const auto* e = table.find(h, key);
        auto it = ref.find(key);
        ASSERT_EQ(e != nullptr, it != ref.end()) << key;
        if (e) {
          ASSERT_EQ(e->value, it->second) << key;
        }
      }
    }
    ASSERT_EQ(table.size(), ref.size());
  }
  // Every entry is reachable and the walk covers each key once.
  std::set<std::string> walked;
  for (const auto& e : table) {
    ASSERT_TRUE(walked.insert(e.key).second) << e.key;
    // Comparing addresses shows that the lookup arrives at the very entry the walk yielded, not at
    // a second one with an equal key.
    ASSERT_EQ(table.find(hash(e.key), e.key), &e);
  }
  EXPECT_EQ(walked.size(), ref.size());
}

TEST(TextTable, MatchesAReferenceMap) {
  // Being static, the hasher can be used by lambdas without a capture, and only such lambdas
  // convert to the plain function pointer in Case.
  static const TextHasher hasher(12345);
  struct Case {
    const char* name;
    std::uint64_t (*hash)(const std::string&);
    int keys;
  };
  // The later rows weaken the hash on purpose. With 42 for all keys, just the stored bytes tell
  // entries apart. In the last two rows the hashes of different keys agree in their low 32 bits
  // and differ, if at all, above them.
  const Case cases[] = {
      {"spread, few keys (scanned)", [](const std::string& k) { return hasher(k); }, 6},
      {"spread, around the scan limit", [](const std::string& k) { return hasher(k); }, 12},
      {"spread, many keys", [](const std::string& k) { return hasher(k); }, 3000},
      {"all keys collide", [](const std::string&) { return std::uint64_t{42}; }, 40},
      {"four hashes", [](const std::string& k) { return std::uint64_t{k.size() % 4} << 40 | 3; }, 300},
      {"same slot, other tags", [](const std::string& k) { return static_cast<std::uint64_t>(static_cast<unsigned char>(k.back())) << 32; }, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT returns from the helper alone, so the remaining cases still run, and the
    // trace names the one that failed.
    run_against_reference(c.hash, c.keys, 20000);
  }
}

TEST(TextTable, KeysCompareByteForByte) {
  TextHasher hasher(1);
  TextTable<NoValue> set;
  // The NUL key needs the constructor with a length, since a plain literal would end at the NUL
  // and repeat the empty key.
  const std::vector<std::string> keys = {"", std::string("\0", 1), "a", "A", "a ", "read:profile", "read:Profile"};
  for (const auto& k : keys) EXPECT_TRUE(set.insert(hasher(k), k, NoValue{}).second) << k;
  // The second round must add nothing, so the size stays at the number of keys.
  for (const auto& k : keys) EXPECT_FALSE(set.insert(hasher(k), k, NoValue{}).second) << k;
  EXPECT_EQ(set.size(), keys.size());
  // "read:" is a prefix of two stored keys and must match neither.
  EXPECT_FALSE(set.find(hasher("read:"), "read:"));
  // The same hash with other bytes is another key.
  EXPECT_FALSE(set.find(hasher("a"), "A"));
}

// Keys under one forced hash are told apart by their bytes alone: every
// length around the word-sized comparisons, one byte changed at each place.
TEST(TextTable, OneByteApartIsAnotherKeyAtEveryLength) {
  constexpr std::uint64_t kSameHash = 7;
  for (std::size_t n = 0; n <= 40; ++n) {
    TextTable<int> table;
    std::string base(n, 'k');
    // The unchanged key stays in the table throughout with value 1, so each altered key is
    // compared against it under the same hash.
    table.insert(kSameHash, base, 1);
    for (std::size_t i = 0; i < n; ++i) {
      std::string near = base;
      near[i] = 'K';
      EXPECT_FALSE(table.find(kSameHash, near)) << n << " at " << i;
      EXPECT_TRUE(table.insert(kSameHash, near, 2).second) << n << " at " << i;
      ASSERT_TRUE(table.find(kSameHash, near));
      EXPECT_EQ(table.find(kSameHash, near)->value, 2);
      // Removing the altered key leaves the base as the sole entry again, so the next position
      // starts from the same state.
      table.erase(kSameHash, near);
    }
    // A key that extends the stored one by a byte must differ too, which at n = 0 sets "k" against
    // the empty key.
    EXPECT_FALSE(table.find(kSameHash, base + "k")) << n;
    ASSERT_TRUE(table.find(kSameHash, base)) << n;
    EXPECT_EQ(table.find(kSameHash, base)->value, 1);
  }
}

TEST(TextHasher, EqualTextsHashEqualAndNearTextsApart) {
  TextHasher a(1), b(2);
  std::unordered_set<std::uint64_t> seen;
  std::size_t texts = 0;
  // Every length from 0 to 40 around the short and long paths, with one byte changed at each place.
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string base(n, 'x');
    // The copy lies at another address, so equal results show that the content decides the hash.
    EXPECT_EQ(a(base), a(std::string(base))) << n;
    // The hashers differ in their seed alone, and that must already change the result, even for
    // the empty text.
    EXPECT_NE(a(base), b(base)) << n;
    seen.insert(a(base));
    ++texts;
    for (std::size_t i = 0; i < n; ++i) {
      std::string t = base;
      t[i] = 'y';
      seen.insert(a(t));
      ++texts;
    }
  }
  for (int i = 0; i < 100000; ++i) {
    seen.insert(a("user-" + std::to_string(i)));
    ++texts;
  }
  // All hashed texts are distinct: 41 plain ones, 820 with one byte changed (0 + 1 + ... + 40) and
  // 100000 user names. Equal counts therefore mean that no two of the 100861 share a 64-bit hash.
  EXPECT_EQ(seen.size(), texts);
}

TEST(SlotList, KeepsDistinctNumbersInOrderPastTheInlineRoom) {
  SlotList list;
  // The repeated 1 and 5 are ignored, and each number keeps the place of its first insertion.
  for (std::uint32_t v : {5u, 1u, 9u, 1u, 7u, 3u, 8u, 5u}) list.insert(v);
  // The extra parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(std::vector<std::uint32_t>(list.begin(), list.end()), (std::vector<std::uint32_t>{5, 1, 9, 7, 3, 8}));
  EXPECT_TRUE(list.erase(9));
  EXPECT_FALSE(list.erase(9));
  SlotList moved(std::move(list));
  // A list that was moved from must be empty, not merely valid, and this reads it after the move
  // to make sure.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(std::vector<std::uint32_t>(moved.begin(), moved.end()), (std::vector<std::uint32_t>{5, 1, 7, 3, 8}));
  SlotList small;
  small.insert(2);
  // Move assignment replaces the contents and does not merge them, so the 2 inserted before is
  // gone.
  small = std::move(moved);
  EXPECT_TRUE(small.contains(8));
  EXPECT_FALSE(small.contains(2));
}

Role role(std::string id, TextSet permissions) { return Role{std::move(id), "N", "D", std::move(permissions), false}; }

TEST(PermissionManager, ManyUsersSurviveRemovalsOfOthers) {
  PermissionManager m;
  constexpr int kUsers = 5000;
  for (int i = 0; i < kUsers; ++i) ASSERT_TRUE(m.assign_role_to_user("u" + std::to_string(i), i % 2 ? "user" : "admin"));
  // Every third user loses the one role they were given. The same parity test picks the role,
  // since removing one that is not held would return false.
  for (int i = 0; i < kUsers; i += 3) ASSERT_TRUE(m.remove_role_from_user("u" + std::to_string(i), i % 2 ? "user" : "admin"));
  for (int i = 0; i < kUsers; ++i) {
    const std::string u = "u" + std::to_string(i);
    const bool kept = i % 3 != 0;
    EXPECT_EQ(m.user_has_permission(u, "read:profile"), kept) << u;
    // "billing:read" reaches a user through the admin role's "*" alone. User 4 is kept and even,
    // so it is granted; user 5 is kept but holds "user", so it is not.
    EXPECT_EQ(m.user_has_permission(u, "billing:read"), kept && i % 2 == 0) << u;
    EXPECT_EQ(m.get_user_roles(u).size(), kept ? 1u : 0u) << u;
  }
}

TEST(PermissionManager, ADeletedRolesPlaceIsNotInheritedByTheNextRole) {
  PermissionManager m;
  m.create_role(role("old", {"old:read"}));
  ASSERT_TRUE(m.assign_role_to_user("a", "old"));
  ASSERT_TRUE(m.assign_role_to_user("a", "user"));
  ASSERT_TRUE(m.delete_role("old"));
  // The new role carries "*" to make a leftover reference visible: if "a" still pointed at the old
  // place, the checks below would all be granted, "old:read" included.
  m.create_role(role("new", {"new:read", "*"}));
  EXPECT_FALSE(m.user_has_permission("a", "new:read"));
  EXPECT_FALSE(m.user_has_permission("a", "old:read"));
  EXPECT_TRUE(m.user_has_permission("a", "read:profile"));
  // Removal returns false when the role was not held, which confirms the same through the
  // assignment itself.
  EXPECT_FALSE(m.remove_role_from_user("a", "new"));
  ASSERT_TRUE(m.assign_role_to_user("b", "new"));
  EXPECT_TRUE(m.user_has_permission("b", "anything"));
}

TEST(PermissionManager, LargeRolesAndUsersWithManyRoles) {
  PermissionManager m;
  TextSet many;
  for (int i = 0; i < 100; ++i) many.insert("p" + std::to_string(i));
  m.create_role(role("big", many));
  // Each small role has one permission of its own, so a role lost among the twenty would show as
  // exactly one failed check.
  for (int r = 0; r < 20; ++r) m.create_role(role("r" + std::to_string(r), {"only:" + std::to_string(r)}));
  for (int r = 0; r < 20; ++r) ASSERT_TRUE(m.assign_role_to_user("busy", "r" + std::to_string(r)));
  ASSERT_TRUE(m.assign_role_to_user("busy", "big"));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(m.user_has_permission("busy", "p" + std::to_string(i))) << i;
  for (int r = 0; r < 20; ++r) EXPECT_TRUE(m.user_has_permission("busy", "only:" + std::to_string(r))) << r;
  EXPECT_FALSE(m.user_has_permission("busy", "p100"));
  // Twenty small roles and "big" make 21. Their permissions do not overlap, so the union below
  // counts 100 + 20 = 120.
  EXPECT_EQ(m.get_user_roles("busy").size(), 21u);
  EXPECT_EQ(m.get_user_permissions("busy").size(), 120u);
  auto big = m.get_role("big");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->permissions, many);
  // Replacing a role in place changes what its holders are granted.
  m.create_role(role("big", {"p0"}));
  // The user was not assigned again after the replacement, so the existing assignment must lead to
  // the new permission set.
  EXPECT_TRUE(m.user_has_permission("busy", "p0"));
  EXPECT_FALSE(m.user_has_permission("busy", "p1"));
}

}  // namespace
}  // namespace zorv::auth
