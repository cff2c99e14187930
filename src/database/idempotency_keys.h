// The shop API's idempotency keys: a client that sends a change with an Idempotency-Key field
// and sends it again (its answer was lost) gets the first answer again instead of a second
// change. A key belongs to the user who sent it and is kept kIdempotencyKeep from its first
// use, in the database, so that every server of a shop knows it.
//
// The key is claimed inside the transaction of the change it guards (appendJournal claims it
// for an actor that carries it), so that the key is stored exactly when the change is: a crash
// leaves both or neither. The answer is kept right after the commit; until then the key is
// known without its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "database/session.h"

namespace possum {

inline constexpr std::chrono::seconds kIdempotencyKeep = std::chrono::hours(24);

// A request that brings an idempotency key, as the change it guards carries it.
struct IdempotencyClaim {
  std::string user;     // whose key it is
  std::string key;      // as sent
  std::string request;  // what identifies the request: a digest of its method, target and body
  std::string token;    // this request's own mark, so that it keeps only its own answer
  int64_t at = 0;       // seconds since 1970, when it arrived
  // Set by claimIdempotencyKey in the change's transaction, for the last try of that change:
  bool claimed = false;  // stored with the change
  bool held = false;     // another request holds the key: the change must not be made
};

// Stores the claim's key, inside the session's open transaction; a key older than
// kIdempotencyKeep is taken over, and a key this claim stored already is its own. False when the
// key is held by another request (claim.held) or could not be stored (after logging why): the
// caller then rolls its change back.
[[nodiscard]] bool claimIdempotencyKey(Session& session, IdempotencyClaim& claim);

// What is kept of a key.
struct KeptRequest {
  std::string request;  // the digest of the request that claimed it
  int status = 0;       // 0 while its answer is not kept
  std::string headers;  // the answer's header fields, "Name: value\r\n" each
  std::string body;
};

enum class KeyFound { kNo, kYes, kFailed };

// Reads the key `key` of `user` unless it is older than kIdempotencyKeep at `now` (seconds since
// 1970); kFailed after logging why.
KeyFound findIdempotencyKey(Session& session, std::string_view user, std::string_view key,
                            int64_t now, KeptRequest& kept);

// Keeps the answer of the request that claimed the key with `claim`, once its change has
// committed. False after logging why; a key that is not this request's is left alone.
bool keepIdempotentAnswer(Session& session, const IdempotencyClaim& claim, int status,
                          std::string_view headers, std::string_view body);

// Removes the keys claimed before `before` (seconds since 1970); false after logging why.
bool forgetIdempotencyKeys(Session& session, int64_t before);

}  // namespace possum
