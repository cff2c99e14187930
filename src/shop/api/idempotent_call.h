// The Idempotency-Key field of the shop API's changes that a client may need to send again
// after losing the answer: recording a sale, refunding one, adjusting a product's stock and
// making a user. The first request with a key makes its change and its answer is kept with the
// key; the same request again with that key gets that answer again (status, header fields and
// body) and changes nothing; another request with the key gets 409. Keys are the user's own
// and kept for a day (database/idempotency_keys.h). A request without the field is served as
// ever.
#pragma once

#include <string_view>

#include "shop/api/api_router.h"

namespace possum::shop::api {

inline constexpr std::string_view kIdempotencyKeyField = "Idempotency-Key";
// The longest key taken; a key is 1 to this many printable ASCII characters.
inline constexpr std::size_t kMaxIdempotencyKey = 255;

// Whether the route takes an Idempotency-Key.
bool takesIdempotencyKey(const ApiRoute& route);

// Answers the call through `route`'s handler. For a route that takes a key and a request that
// brings one: 400 for a key that is no key; a kept answer again, or 409, when the user's key is
// known; else the handler runs with the key claimed by its change (Call::idempotency), and its
// answer is kept when the change committed. Two requests with one key at once: one makes the
// change, the other gets the kept answer when it is there already, else 409 ("not answered
// yet"), and changes nothing.
void callIdempotently(const ApiRoute& route, Call& call);

}  // namespace possum::shop::api
