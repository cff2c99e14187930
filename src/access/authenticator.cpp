#include "access/authenticator.h"

#include <sodium.h>

#include <thread>

#include "access/password_hash.h"
#include "access/user_store.h"
#include "core/log.h"
#include "core/waiting.h"

namespace possum::access {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Credentials remembered at once, at most; past it the memory starts afresh.
constexpr std::size_t kMaxRemembered = 4096;
// Hashes computed at once, at most: each takes tens of megabytes for a moment.
constexpr int kMaxHashing = 2;
// A session's last use is written again only after this long, not on every request.
constexpr int64_t kTouchEverySeconds = 60;
constexpr std::size_t kTokenBytes = 32;

int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, size);
  out.pop_back();
  return out;
}

// What a session is stored under: the hash of its token, so that whoever reads the table
// cannot take over a session with what it holds.
std::optional<std::string> sessionId(std::string_view token) {
  if (token.size() != kTokenBytes * 2) return std::nullopt;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return hex(digest, sizeof digest);
}

// A hash of the same cost as the users' own, for a name that has none: an unknown name then
// takes as long as a wrong password, so the time of the answer does not tell them apart.
const std::string& standInHash() {
  static const std::string hash = hashPassword("stand-in").value_or("");
  return hash;
}

bool equalSecrets(std::string_view given, std::string_view required) {
  unsigned char a[32], b[32];
  crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(given.data()),
                     given.size(), nullptr, 0);
  crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(required.data()),
                     required.size(), nullptr, 0);
  return sodium_memcmp(a, b, sizeof a) == 0;
}

}  // namespace

Authenticator::Authenticator(Database& database, AccessSettings settings)
    : database_(database), settings_(std::move(settings)), limiter_(settings_.failuresPerMinute) {
  (void)startSodium();
  randombytes_buf(rememberSecret_, sizeof rememberSecret_);
}

Authenticator::~Authenticator() { sodium_memzero(rememberSecret_, sizeof rememberSecret_); }

std::string Authenticator::rememberKey(std::string_view name, std::string_view password) const {
  crypto_generichash_state state;
  crypto_generichash_init(&state, rememberSecret_, sizeof rememberSecret_, 32);
  const uint64_t nameSize = name.size();
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&nameSize),
                            sizeof nameSize);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(name.data()),
                            name.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()),
                            password.size());
  unsigned char digest[32];
  crypto_generichash_final(&state, digest, sizeof digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::optional<Authenticator::Remembered> Authenticator::remembered(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = remembered_.find(key);
  if (found == remembered_.end()) return std::nullopt;
  if (SteadyClock::now() >= found->second.until) {
    remembered_.erase(found);
    return std::nullopt;
  }
  return found->second;
}

void Authenticator::remember(const std::string& key, const Check& check) {
  std::lock_guard lock(mutex_);
  if (remembered_.size() >= kMaxRemembered) remembered_.clear();
  remembered_[key] =
      Remembered{check.verdict, check.identity, SteadyClock::now() + settings_.rememberChecked};
}

void Authenticator::usersChanged() {
  std::lock_guard lock(mutex_);
  remembered_.clear();
}

Check Authenticator::verify(std::string_view name, std::string_view password, bool suspect,
                            bool& nameKnown, bool& unavailable) {
  nameKnown = false;
  unavailable = false;
  std::string hash;
  Identity identity{std::string(name), Role::kOwner};
  bool usable = true;
  if (isOwnerName(name)) {
    nameKnown = true;
    if (settings_.ownerPasswordHash.empty()) {
      if (equalSecrets(password, settings_.ownerPassword)) return {Verdict::kAccepted, identity};
      hash = standInHash();
      usable = false;
    } else {
      hash = settings_.ownerPasswordHash;
    }
  } else {
    std::optional<User> user;
    {
      Session session = database_.read();
      if (!findUser(session, name, user)) {
        unavailable = true;
        return {};
      }
    }
    if (user) {
      nameKnown = true;
      hash = user->passwordHash;
      identity.role = user->role;
      usable = !user->disabled;
    } else {
      hash = standInHash();
      usable = false;
    }
  }
  bool matches = false;
  {
    // Checks from addresses and for names that failed of late let the others go first, so that
    // a guesser's checks never keep an honest client's waiting.
    std::unique_lock lock(hashMutex_);
    const auto mayHash = [&] { return hashing_ < kMaxHashing && (!suspect || cleanWaiting_ == 0); };
    if (!mayHash()) {
      WaitingForOthers waiting;
      if (!suspect) ++cleanWaiting_;
      hashFree_.wait(lock, mayHash);
      if (!suspect) --cleanWaiting_;
    }
    ++hashing_;
  }
  matches = verifyPassword(hash, password);
  {
    std::lock_guard lock(hashMutex_);
    --hashing_;
  }
  hashFree_.notify_all();
  if (matches && usable) return {Verdict::kAccepted, identity};
  return {};
}

Check Authenticator::checkPassword(std::string_view address, std::string_view name,
                                   std::string_view password) {
  const std::string key = rememberKey(name, password);
  const std::optional<Remembered> known = remembered(key);
  // Credentials found right a moment ago are right now: no guesser can have them, so nothing
  // slows them down.
  if (known && known->verdict == Verdict::kAccepted) return {Verdict::kAccepted, known->identity};

  const GuessLimiter::Admission admission = limiter_.admit(address, name, SteadyClock::now());
  if (admission.refused) return {Verdict::kBusy, {}};
  if (admission.delay.count() > 0) {
    WaitingForOthers waiting;
    std::this_thread::sleep_for(admission.delay);
  }
  Check check;
  bool nameKnown = false;
  bool unavailable = false;
  if (known) {
    nameKnown = !known->identity.user.empty();
  } else {
    check = verify(name, password, admission.suspect, nameKnown, unavailable);
  }
  const bool accepted = check.verdict == Verdict::kAccepted;
  limiter_.finish(address, name, admission, !accepted && !unavailable, nameKnown,
                  SteadyClock::now());
  if (unavailable) return {Verdict::kRefused, {}};
  if (accepted) {
    remember(key, check);
    return check;
  }
  // A refusal is remembered with whether the name was known, for the count of the next one.
  if (!known) remember(key, Check{Verdict::kRefused, Identity{nameKnown ? std::string(name) : ""}});
  return {Verdict::kRefused, {}};
}

Check Authenticator::checkSession(std::string_view token) {
  const std::optional<std::string> id = sessionId(token);
  if (!id) return {};
  std::optional<StoredSession> found;
  std::optional<User> user;
  {
    Session session = database_.read();
    if (!findSession(session, *id, found) || !found) return {};
    if (!isOwnerName(found->name) && !findUser(session, found->name, user)) return {};
  }
  const int64_t now = unixSeconds();
  if (now - found->lastSeen > settings_.sessionIdle.count()) {
    Session session = database_.write();
    (void)deleteSession(session, *id);
    return {};
  }
  Identity identity{found->name, Role::kOwner};
  if (!isOwnerName(found->name)) {
    if (!user || user->disabled) return {};
    identity.role = user->role;
  }
  if (now - found->lastSeen >= kTouchEverySeconds) {
    Session session = database_.write();
    (void)touchSession(session, *id, now);
  }
  return {Verdict::kAccepted, identity};
}

std::optional<std::string> Authenticator::startSession(const Identity& identity) {
  unsigned char bytes[kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  const std::string token = hex(bytes, sizeof bytes);
  const int64_t now = unixSeconds();
  Session session = database_.write();
  (void)deleteSessionsIdleSince(session, now - settings_.sessionIdle.count());
  if (!insertSession(session, *sessionId(token), identity.user, now)) return std::nullopt;
  return token;
}

bool Authenticator::endSession(std::string_view token) {
  const std::optional<std::string> id = sessionId(token);
  if (!id) return true;
  Session session = database_.write();
  return deleteSession(session, *id);
}

}  // namespace possum::access
