// Who a request comes from: checks a user name and password (the configured owner's, or a
// stored user's hash) and browser sessions, keeps recently checked credentials so that a till's
// steady requests do not pay for a password hash each time, and slows down guessers. Knows no
// HTTP: the shop hands it what the request carried and answers as it says.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "access/guess_limiter.h"
#include "access/role.h"
#include "database/access.h"

namespace possum::access {

struct AccessSettings {
  // The configured owner: a name and either the password in clear or its hash.
  std::string ownerName;
  std::string ownerPassword;
  std::string ownerPasswordHash;
  int64_t failuresPerMinute = 5;  // see GuessLimiter; 0: off
  std::chrono::seconds sessionIdle{12 * 60 * 60};
  // How long checked credentials are taken again without a new check. A user disabled or given
  // a new password on another server of the shop is refused here at the latest that much later.
  std::chrono::seconds rememberChecked{60};
};

struct Identity {
  std::string user;
  Role role = Role::kTill;
};

enum class Verdict {
  kAccepted,
  kRefused,  // wrong or unknown credentials, a disabled user, an ended session
  kBusy,     // too many attempts from that address or for that name: not checked
};

struct Check {
  Verdict verdict = Verdict::kRefused;
  Identity identity;  // when accepted
};

class Authenticator {
 public:
  // `database` must outlive this.
  Authenticator(Database& database, AccessSettings settings);
  ~Authenticator();
  Authenticator(const Authenticator&) = delete;
  Authenticator& operator=(const Authenticator&) = delete;

  // Checks a user name and password sent from `address` ("host:port"). An attempt slowed down
  // waits on the calling thread, marked as waiting for others, so that its event loop goes on
  // serving others meanwhile.
  Check checkPassword(std::string_view address, std::string_view name, std::string_view password);

  // Checks the token of a session cookie; renews the session's idle time now and then.
  Check checkSession(std::string_view token);
  // Starts a session for `identity` and returns its token, or nothing when it could not be
  // stored (logged).
  std::optional<std::string> startSession(const Identity& identity);
  // Ends the session of `token`; true also when there was none.
  bool endSession(std::string_view token);

  // Forgets every credential checked so far: called after any change of a user.
  void usersChanged();

  bool isOwnerName(std::string_view name) const { return name == settings_.ownerName; }
  const AccessSettings& settings() const { return settings_; }
  Database& database() const { return database_; }

 private:
  struct Remembered {
    Verdict verdict;
    Identity identity;
    std::chrono::steady_clock::time_point until;
  };

  // The check itself, without the limiter or the memory of checked credentials. `nameKnown`:
  // the name is the owner's or a stored user's; `unavailable`: the database failed (logged).
  // A `suspect` check waits for a hash while others do.
  Check verify(std::string_view name, std::string_view password, bool suspect, bool& nameKnown,
               bool& unavailable);
  std::string rememberKey(std::string_view name, std::string_view password) const;
  std::optional<Remembered> remembered(const std::string& key);
  void remember(const std::string& key, const Check& check);

  Database& database_;
  const AccessSettings settings_;
  GuessLimiter limiter_;
  unsigned char rememberSecret_[32];

  std::mutex mutex_;
  std::unordered_map<std::string, Remembered> remembered_;  // guarded by mutex_

  // Password hashes take much memory: only so many are computed at once.
  std::mutex hashMutex_;
  std::condition_variable hashFree_;
  int hashing_ = 0;       // guarded by hashMutex_
  int cleanWaiting_ = 0;  // guarded by hashMutex_: checks of no suspect waiting for a hash
};

}  // namespace possum::access
