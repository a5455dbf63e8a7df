/*
 * Covers the permission manager's rules: the built-in roles, default ids, granting and
 * withdrawing, matching of permission ids, and use from several threads. Roles carry sets of
 * permission ids, users are assigned roles by id, and a check succeeds when one of the user's
 * roles has the id or "*". Deleting a role also takes it away from its holders. The threaded test
 * mixes these operations and then examines the state left behind.
 */
#include "zorv/auth/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zorv/rt/call_scope.h"

namespace zorv::auth {
namespace {

Role role(std::string id, TextSet permissions, bool is_system = false) {
  return Role{std::move(id), "Name", "Desc", std::move(permissions), is_system};
}

// Sorting makes the comparisons independent of the order in which the manager lists its roles.
std::vector<std::string> ids(const std::vector<Role>& roles) {
  std::vector<std::string> out;
  for (const auto& r : roles) out.push_back(r.id);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PermissionManager, StartsWithTheTwoSystemRolesOnly) {
  PermissionManager m;
  EXPECT_EQ(ids(m.list_roles()), (std::vector<std::string>{"admin", "user"}));
  auto admin = m.get_role("admin");
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->name, "Administrator");
  EXPECT_EQ(admin->description, "Full system access");
  EXPECT_EQ(admin->permissions, TextSet{"*"});
  EXPECT_TRUE(admin->is_system);
  auto user = m.get_role("user");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->permissions, (TextSet{"read:profile", "update:profile", "read:own_data"}));
  // The permissions named inside the built-in roles do not appear in this list, which starts out
  // empty.
  EXPECT_TRUE(m.list_permissions().empty());
}

TEST(PermissionManager, BuildsInsideAsynchronousWork) {
  // The scope opens before the manager is built and outlives it, so construction, use and
  // destruction all take place inside it.
  rt::CallScope scope;
  PermissionManager m;
  EXPECT_EQ(ids(m.list_roles()), (std::vector<std::string>{"admin", "user"}));
  EXPECT_TRUE(m.assign_role_to_user("u", "admin"));
  EXPECT_TRUE(m.user_has_permission("u", "anything"));
}

TEST(PermissionManager, DefaultIds) {
  struct Case {
    const char* name;
    const char* id;
  };
  // Ids are lowercased beyond ASCII and each space becomes an underscore, while a tab stays. In
  // the last row a capital sigma ending a word becomes the final form of the letter, so
  // lowercasing looks at its surroundings. The split literal in the row before keeps the 'D' from
  // being read as another digit of the hex escape.
  for (const auto& c : std::vector<Case>{{"Content Editor", "content_editor"},
                                         {"  ", "__"},
                                         {"a\tb", "a\tb"},
                                         {"\xc3\x89" "DITEUR", "\xc3\xa9" "diteur"},
                                         {"\xce\x9f\xce\xa3", "\xce\xbf\xcf\x82"}}) {
    EXPECT_EQ(default_role_id(c.name).value(), c.id) << c.name;
  }
  EXPECT_EQ(default_permission_id("users", "read"), "users:read");
  // The colon is placed between the two parts even if both are empty.
  EXPECT_EQ(default_permission_id("", ""), ":");
}

TEST(PermissionManager, DeleteRoleWithdrawsFromEveryUserAndSparesSystemRoles) {
  PermissionManager m;
  m.create_role(role("editor", {"post:write"}));
  ASSERT_TRUE(m.assign_role_to_user("a", "editor"));
  ASSERT_TRUE(m.assign_role_to_user("b", "editor"));
  ASSERT_TRUE(m.assign_role_to_user("b", "user"));
  EXPECT_FALSE(m.delete_role("admin"));
  EXPECT_FALSE(m.delete_role("user"));
  EXPECT_TRUE(m.delete_role("editor"));
  // The second deletion reports false because the role is already gone.
  EXPECT_FALSE(m.delete_role("editor"));
  EXPECT_TRUE(m.get_user_roles("a").empty());
  EXPECT_EQ(ids(m.get_user_roles("b")), std::vector<std::string>{"user"});
  // "a" keeps an emptied entry until its next removal.
  EXPECT_FALSE(m.remove_role_from_user("a", "editor"));
  m.create_role(role("editor", {"post:write"}));
  // Creating a role under the old id must not revive assignments that its deletion withdrew.
  EXPECT_FALSE(m.user_has_permission("a", "post:write"));
}

TEST(PermissionManager, ChecksMatchWholeIdsOnly) {
  PermissionManager m;
  m.create_role(role("pattern", {"users:*"}));
  m.create_role(role("empty", {}));
  ASSERT_TRUE(m.assign_role_to_user("p", "pattern"));
  ASSERT_TRUE(m.assign_role_to_user("p", "empty"));
  ASSERT_TRUE(m.assign_role_to_user("root", "admin"));
  EXPECT_TRUE(m.user_has_permission("p", "users:*"));
  // The star has a meaning only as the whole id "*". Inside "users:*" it is an ordinary character,
  // so the role grants that literal text and not "users:read".
  EXPECT_FALSE(m.user_has_permission("p", "users:read"));
  EXPECT_TRUE(m.user_has_permission("root", ""));
  EXPECT_FALSE(m.user_has_permission("nobody", "x"));
  // With nothing asked for, "any" is false even for an administrator, and "all" in the next line
  // is true even for an unknown user. Callers who build such lists must expect both results.
  EXPECT_FALSE(m.has_any_permission("root", {}));
  EXPECT_TRUE(m.has_all_permissions("nobody", {}));
  EXPECT_TRUE(m.has_any_permission("p", {"x", "users:*"}));
  EXPECT_FALSE(m.has_all_permissions("p", {"users:*", "x"}));
}

// Eight threads assign, withdraw, check and delete roles at once. Run under
// ThreadSanitizer this shows the maps are only touched under their locks;
// finishing at all shows the lock order cannot deadlock.
TEST(PermissionManager, ConcurrentUseKeepsTheMapsConsistent) {
  PermissionManager m;
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  // The threads count failures here and the value is compared after they have joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, as the loop goes on changing t while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string user = "u" + std::to_string(i % 16);
        std::string shared = "shared" + std::to_string(i % 4);
        std::string own = "own" + std::to_string(t);
        // Adding t shifts the threads against each other: in round 0 thread 0 creates a role while
        // thread 1 assigns and thread 2 deletes.
        switch ((i + t) % 6) {
          case 0:
            m.create_role(role(shared, {"doc:read", "doc:" + std::to_string(t)}));
            break;
          case 1:
            // The result is ignored because another thread may have deleted the shared role at
            // this moment, so either outcome is valid.
            m.assign_role_to_user(user, shared);
            m.assign_role_to_user(user, "user");
            break;
          case 2:
            m.delete_role(shared);
            break;
          case 3:
            m.remove_role_from_user(user, shared);
            break;
          case 4:
            // The system role is never deleted, so this grant holds throughout.
            m.create_role(role(own, {"mine"}));
            // The name contains the thread number, so no other thread touches this role or its
            // holder, and the check that follows has one right answer despite the traffic around
            // it.
            m.assign_role_to_user(own + "-holder", own);
            if (!m.user_has_permission(own + "-holder", "mine")) ++wrong;
            break;
          default:
            m.user_has_permission(user, "doc:read");
            m.has_all_permissions(user, {"read:profile", "doc:read"});
            m.get_user_permissions(user);
            m.get_user_roles(user);
            if (m.delete_role("user")) ++wrong;
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // No user holds the id of a role that no longer exists: deletion withdrew
  // it, and an assignment never slips in between check and insert.
  for (int s = 0; s < 4; ++s) {
    std::string shared = "shared" + std::to_string(s);
    // A shared role that survived may rightly have holders. For a missing one, removal returning
    // false proves that the user did not hold it.
    if (m.get_role(shared)) continue;
    for (int i = 0; i < 16; ++i) EXPECT_FALSE(m.remove_role_from_user("u" + std::to_string(i), shared)) << shared;
  }
  EXPECT_TRUE(m.get_role("user"));
}

}  // namespace
}  // namespace zorv::auth
