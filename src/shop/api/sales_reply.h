// Answers the sales handlers share: a stored sale read back, and the refusal of a number that
// another sale has.
#pragma once

#include <cstdint>

#include "database/session.h"
#include "shop/api/api_router.h"

namespace possum::shop::api {

// Reads the sale `number` on `session` and answers it whole with `status`; 201 also gets a
// Location. 404 when no sale has the number, 500 (empty, logged) when it cannot be read.
void answerStoredSale(Call& call, Session& session, int64_t number, int status);

// Answers 409 naming the field "number", with the summary of the sale stored under `number`
// as "stored" (null should it be gone meanwhile).
void answerUsedNumber(Call& call, Session& session, int64_t number);

}  // namespace possum::shop::api
