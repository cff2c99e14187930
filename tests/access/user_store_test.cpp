/*
 * Exercises the storage of users and their sessions directly, on both database engines and without
 * an Authenticator. Each test works through one write session, so later reads see the earlier
 * changes. The functions report whether the query worked by their return value and what was found
 * through the last parameter, so a missing row is success with an empty result.
 */
#include "access/user_store.h"

#include <gtest/gtest.h>

#include "support/engine_database_test.h"

namespace possum::access {
namespace {

using testing::Engine;
using testing::EngineDatabaseTest;

// Adds nothing to the fixture; the name only gives the suite its own parameterised instances.
class UserStore : public EngineDatabaseTest {};

const Actor kOwner{"POST /api/v1/users", "admin", "owner"};

TEST_P(UserStore, KeepsUsersWithTheirRolesAndListsThemByName) {
  Session session = database().write();
  // Stored out of order so that the listing has to sort them. The short hash texts show that the
  // store keeps the text as given and does not check its form.
  for (const User& user : {User{"carl", Role::kManager, "$h1", false},
                           User{"anna", Role::kTill, "$h2", false},
                           User{"bea", Role::kOwner, "$h3", true}}) {
    EXPECT_EQ(storeUser(session, user, true, false, kOwner, "{}"), UserWrite::kStored)
        << user.name;
  }
  // The first flag picks the case: true creates and gives kTaken for an existing name, false
  // replaces and gives kMissing for an unknown one.
  EXPECT_EQ(storeUser(session, User{"anna", Role::kOwner, "$x", false}, true, false, kOwner, "{}"),
            UserWrite::kTaken);
  EXPECT_EQ(storeUser(session, User{"dora", Role::kOwner, "$x", false}, false, false, kOwner, "{}"),
            UserWrite::kMissing);

  std::vector<User> page;
  ASSERT_TRUE(listUsers(session, "", 2, page));
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].name, "anna");
  EXPECT_EQ(page[1].name, "bea");
  EXPECT_TRUE(page[1].disabled);
  EXPECT_EQ(page[1].role, Role::kOwner);
  // Paging goes on after the given name, which is itself left out: after "bea" only "carl"
  // remains. The size of 1 also shows that the page is replaced, not appended to.
  ASSERT_TRUE(listUsers(session, "bea", 2, page));
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].name, "carl");
  EXPECT_EQ(page[0].role, Role::kManager);

  // The taken name kept what it had.
  std::optional<User> anna;
  ASSERT_TRUE(findUser(session, "anna", anna));
  ASSERT_TRUE(anna);
  EXPECT_EQ(anna->role, Role::kTill);
  EXPECT_EQ(anna->passwordHash, "$h2");
  std::optional<User> nobody;
  // Names differ by case on both engines, so "Anna" is not found although "anna" is there.
  ASSERT_TRUE(findUser(session, "Anna", nobody));
  EXPECT_FALSE(nobody);
}

TEST_P(UserStore, AChangeThatEndsSessionsEndsOnlyThatUsersSessions) {
  Session session = database().write();
  ASSERT_EQ(storeUser(session, User{"anna", Role::kTill, "$h", false}, true, false, kOwner, "{}"),
            UserWrite::kStored);
  ASSERT_TRUE(insertSession(session, "s1", "anna", 100));
  ASSERT_TRUE(insertSession(session, "s2", "anna", 100));
  ASSERT_TRUE(insertSession(session, "s3", "ben", 100));
  ASSERT_TRUE(touchSession(session, "s3", 500));
  std::optional<StoredSession> found;
  ASSERT_TRUE(findSession(session, "s3", found));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "ben");
  EXPECT_EQ(found->lastSeen, 500);

  // The second flag ends the user's sessions together with the change; "s3" belongs to ben and
  // must survive.
  EXPECT_EQ(storeUser(session, User{"anna", Role::kManager, "$new", true}, false, true, kOwner,
                      "{}"),
            UserWrite::kStored);
  for (const char* id : {"s1", "s2"}) {
    // `found` still holds "s3" from the lookup above, so this passes only if a miss empties it.
    ASSERT_TRUE(findSession(session, id, found));
    EXPECT_FALSE(found) << id;
  }
  ASSERT_TRUE(findSession(session, "s3", found));
  EXPECT_TRUE(found);
  std::optional<User> anna;
  ASSERT_TRUE(findUser(session, "anna", anna));
  EXPECT_EQ(anna->role, Role::kManager);
  EXPECT_EQ(anna->passwordHash, "$new");
  EXPECT_TRUE(anna->disabled);

  // Sessions idle since before a moment go; the others stay.
  ASSERT_TRUE(insertSession(session, "s4", "ben", 100));
  // "s4" was last seen at 100, before 200, and goes; "s3" was touched at 500 and stays.
  ASSERT_TRUE(deleteSessionsIdleSince(session, 200));
  ASSERT_TRUE(findSession(session, "s4", found));
  EXPECT_FALSE(found);
  ASSERT_TRUE(findSession(session, "s3", found));
  EXPECT_TRUE(found);
  ASSERT_TRUE(deleteSession(session, "s3"));
  ASSERT_TRUE(findSession(session, "s3", found));
  EXPECT_FALSE(found);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, UserStore,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         testing::engineName);

}  // namespace
}  // namespace possum::access
