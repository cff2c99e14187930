/*
 * Runs an Authenticator's password and session checks against a real database, once on SQLite and
 * once on PostgreSQL. The fixture stores four users, each test builds its own Authenticator over
 * that database, and outcome() turns a Check into a short text to compare. The tests change users
 * by calling storeUser directly, so the Authenticator hears of a change only through
 * usersChanged() or by reading the database again. Several expectations rest on that gap:
 * remembered passwords outlive a change, while sessions follow it at once.
 */
#include "access/authenticator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "access/password_hash.h"
#include "access/user_store.h"
#include "support/engine_database_test.h"

namespace possum::access {
namespace {

using testing::Engine;
using testing::EngineDatabaseTest;

const Actor kSetUp{"test", "admin", "owner"};

// SetUp runs before each test, so a test may change or disable the users below without regard to
// the others.
class AuthenticatorTest : public EngineDatabaseTest {
 protected:
  void SetUp() override {
    EngineDatabaseTest::SetUp();
    // The base SetUp can skip or fail, and neither stops this function by itself. Without the
    // return, addUser would go on to use a database that may not have been set up.
    if (IsSkipped() || HasFatalFailure()) return;
    addUser("tina", Role::kTill, "till-pass");
    addUser("mark", Role::kManager, "manager-pass");
    addUser("olga", Role::kOwner, "owner-pass");
    // Disabled but stored with a known password, so a refusal of the right credentials can come
    // from the flag alone.
    addUser("gone", Role::kOwner, "gone-pass", true);
  }

  // Creates a user: the first flag given to storeUser asks for a new name, and a name already
  // there would give kTaken. The minimal hash cost keeps the fixture quick, as four hashes are
  // made before each test. A failed ASSERT returns from this helper only, but gtest then skips the
  // test body because SetUp had a fatal failure.
  void addUser(const std::string& name, Role role, const std::string& password,
               bool disabled = false) {
    Session session = database().write();
    ASSERT_EQ(storeUser(session, User{name, role, *hashPassword(password, HashCost::kMinimal),
                                      disabled},
                        true, false, kSetUp, "{}"),
              UserWrite::kStored);
  }

  // Replaces a stored user and, through the second flag, ends that user's sessions in the same
  // call. No Authenticator is told, so what one remembers of the old password stays until
  // usersChanged().
  void changeUser(const User& user) {
    Session session = database().write();
    ASSERT_EQ(storeUser(session, user, false, true, kSetUp, "{}"), UserWrite::kStored);
  }

  // The owner lives in these settings and not among the stored users. Zero failures per minute
  // turns the slowing off; otherwise the many deliberate refusals from one address would soon meet
  // delays and busy answers.
  AccessSettings settings() const {
    AccessSettings s;
    s.ownerName = "admin";
    s.ownerPassword = "s3cret";
    s.failuresPerMinute = 0;
    return s;
  }

  // "accepted <user> <role>", "refused" or "busy".
  static std::string outcome(const Check& check) {
    switch (check.verdict) {
      case Verdict::kAccepted:
        return "accepted " + check.identity.user + " " + std::string(roleName(check.identity.role));
      case Verdict::kRefused: return "refused";
      case Verdict::kBusy: return "busy";
    }
    // Reached only by a value outside the three verdicts; the text matches no expectation, so such
    // a value fails the test.
    return "?";
  }
};

// Names and passwords must match exactly: "Admin" is not "admin", and another user's valid
// password does not help. An unknown name and a disabled user give the same plain refusal as a
// wrong password.
TEST_P(AuthenticatorTest, AcceptsTheConfiguredOwnerAndEnabledUsersWithTheirRoles) {
  Authenticator authenticator(database(), settings());
  const struct {
    const char* name;
    const char* password;
    const char* expected;
  } cases[] = {
      {"admin", "s3cret", "accepted admin owner"},
      {"admin", "s3cre", "refused"},
      {"Admin", "s3cret", "refused"},
      {"tina", "till-pass", "accepted tina till"},
      {"mark", "manager-pass", "accepted mark manager"},
      {"olga", "owner-pass", "accepted olga owner"},
      {"tina", "manager-pass", "refused"},
      {"tina", "", "refused"},
      {"gone", "gone-pass", "refused"},
      {"nobody", "till-pass", "refused"},
      {"", "", "refused"},
  };
  // Twice: the second round answers from what the first one checked.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      EXPECT_EQ(outcome(authenticator.checkPassword("10.0.0.1:1", c.name, c.password)), c.expected)
          << c.name << ":" << c.password << " round " << round;
    }
  }
}

TEST_P(AuthenticatorTest, TheOwnerMayBeConfiguredByAHash) {
  AccessSettings s = settings();
  // With the clear password gone the hash is the owner's only credential, which is why "s3cret" is
  // refused below.
  s.ownerPassword.clear();
  s.ownerPasswordHash = *hashPassword("hashed one", HashCost::kMinimal);
  Authenticator authenticator(database(), s);
  EXPECT_EQ(outcome(authenticator.checkPassword("a:1", "admin", "hashed one")),
            "accepted admin owner");
  EXPECT_EQ(outcome(authenticator.checkPassword("a:1", "admin", "s3cret")), "refused");
  // The hash text itself must not work as a password, or whoever reads the configuration could
  // sign in with it.
  EXPECT_EQ(outcome(authenticator.checkPassword("a:1", "admin", s.ownerPasswordHash)), "refused");
}

TEST_P(AuthenticatorTest, ChecksRememberedCredentialsAgainOnceUsersChange) {
  Authenticator authenticator(database(), settings());
  ASSERT_EQ(outcome(authenticator.checkPassword("a:1", "tina", "till-pass")), "accepted tina till");
  // The later password is tried before it is valid. Had this refusal been kept past
  // usersChanged(), the last check of the test would fail.
  ASSERT_EQ(outcome(authenticator.checkPassword("a:1", "tina", "new-pass!")), "refused");
  changeUser(User{"tina", Role::kManager, *hashPassword("new-pass!", HashCost::kMinimal), false});
  // Until told, the remembered answers stand (as on another server of the shop, for a while).
  EXPECT_EQ(outcome(authenticator.checkPassword("a:1", "tina", "till-pass")), "accepted tina till");
  authenticator.usersChanged();
  EXPECT_EQ(outcome(authenticator.checkPassword("a:1", "tina", "till-pass")), "refused");
  EXPECT_EQ(outcome(authenticator.checkPassword("a:1", "tina", "new-pass!")),
            "accepted tina manager");
}

TEST_P(AuthenticatorTest, SessionsNameTheirUserUntilEndedDisabledOrIdle) {
  Authenticator authenticator(database(), settings());
  const std::optional<std::string> owner = authenticator.startSession({"admin", Role::kOwner});
  const std::optional<std::string> tina = authenticator.startSession({"tina", Role::kTill});
  ASSERT_TRUE(owner && tina);
  EXPECT_NE(*owner, *tina);
  EXPECT_EQ(outcome(authenticator.checkSession(*owner)), "accepted admin owner");
  EXPECT_EQ(outcome(authenticator.checkSession(*tina)), "accepted tina till");
  // Only the token's hash is stored.
  Session session = database().read();
  // Texts that were not handed out as tokens give an ordinary refusal, not an error.
  EXPECT_EQ(outcome(authenticator.checkSession(std::string(64, '0'))), "refused");
  EXPECT_EQ(outcome(authenticator.checkSession("not a token")), "refused");
  std::optional<StoredSession> stored;
  // The lookup itself succeeds and finds nothing, since the token as the client holds it is not
  // the key of the stored row.
  ASSERT_TRUE(findSession(session, *tina, stored));
  EXPECT_FALSE(stored);

  // The role is the user's role now, not the one the session began with.
  changeUser(User{"tina", Role::kManager, *hashPassword("till-pass", HashCost::kMinimal), false});
  EXPECT_EQ(outcome(authenticator.checkSession(*tina)), "refused");  // a change ended it
  // Started as kTill on purpose although the stored user is a manager by now: the answer must come
  // from the user's row.
  const std::optional<std::string> again = authenticator.startSession({"tina", Role::kTill});
  ASSERT_TRUE(again);
  EXPECT_EQ(outcome(authenticator.checkSession(*again)), "accepted tina manager");

  ASSERT_TRUE(authenticator.endSession(*owner));
  EXPECT_EQ(outcome(authenticator.checkSession(*owner)), "refused");
  EXPECT_EQ(outcome(authenticator.checkSession(*again)), "accepted tina manager");

  AccessSettings impatient = settings();
  impatient.sessionIdle = std::chrono::seconds(-1);  // idle too long the moment it begins
  Authenticator strict(database(), impatient);
  const std::optional<std::string> brief = strict.startSession({"mark", Role::kManager});
  ASSERT_TRUE(brief);
  EXPECT_EQ(outcome(strict.checkSession(*brief)), "refused");
  // This Authenticator does not have the limit of -1 seconds, so its refusal shows that the strict
  // one deleted the row and did not merely reject it.
  EXPECT_EQ(outcome(authenticator.checkSession(*brief)), "refused");  // and removed
}

TEST_P(AuthenticatorTest, ADisabledUsersSessionEnds) {
  Authenticator authenticator(database(), settings());
  const std::optional<std::string> token = authenticator.startSession({"mark", Role::kManager});
  ASSERT_TRUE(token);
  Session session = database().write();
  // The second flag is false, so the session's row is left in place and the refusal has to come
  // from the user being disabled.
  ASSERT_EQ(storeUser(session,
                      User{"mark", Role::kManager, *hashPassword("x", HashCost::kMinimal), true},
                      false, false, kSetUp, "{}"),
            UserWrite::kStored);
  EXPECT_EQ(outcome(authenticator.checkSession(*token)), "refused");
}

TEST_P(AuthenticatorTest, AGuessersConnectionsTakeTurnsAndTheRestAreRefusedUnchecked) {
  AccessSettings s = settings();
  s.failuresPerMinute = 2;
  Authenticator authenticator(database(), s);
  testing::LogCapture log;
  // Uses up the allowance of two failures, so that the next attempt from this address or for this
  // name is a slowed one.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(outcome(authenticator.checkPassword("10.9.9.9:1", "tina", "guess")), "refused");
  }
  // Eight connections of the guesser try at once: one attempt at a time waits and is checked,
  // the others are refused without a check.
  std::mutex mutex;
  // Holds the threads back until all are created, so that their attempts overlap. The predicate on
  // `started` also lets through a thread that begins waiting after notify_all().
  std::condition_variable go;
  bool started = false;
  std::vector<std::string> outcomes(8);
  std::vector<std::thread> guessers;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // `i` is captured by value because the loop changes it. Each thread writes only its own
    // element and the vector is not resized, so the results need no lock; they are read after the
    // joins.
    guessers.emplace_back([&, i] {
      {
        std::unique_lock lock(mutex);
        go.wait(lock, [&] { return started; });
      }
      // The ports 100 to 107 differ but the host is the same, so the limiter counts all eight as
      // one client.
      outcomes[i] = outcome(authenticator.checkPassword(
          "10.9.9.9:" + std::to_string(100 + i), "tina", "guess" + std::to_string(i)));
    });
  }
  {
    std::lock_guard lock(mutex);
    started = true;
  }
  go.notify_all();
  // The right credentials from another address are not held up by them.
  EXPECT_EQ(outcome(authenticator.checkPassword("10.1.1.1:1", "mark", "manager-pass")),
            "accepted mark manager");
  for (std::thread& guesser : guessers) guesser.join();
  const auto busy = std::count(outcomes.begin(), outcomes.end(), "busy");
  // How many are turned away depends on timing: once the slowed attempt ends, a late thread may
  // take its turn. Only the least number and the sum are fixed.
  EXPECT_GE(busy, 1);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "refused") + busy, 8);
  EXPECT_NE(log.text().find("Slowing down sign-ins from 10.9.9.9"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, AuthenticatorTest,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         testing::engineName);

}  // namespace
}  // namespace possum::access
