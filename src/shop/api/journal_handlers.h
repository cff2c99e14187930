// GET /api/v1/journal: the shop's journal a page at a time, newest entry first.
#pragma once

#include "shop/api/api_router.h"

namespace possum::shop::api {

// Answers {"items":[entry...],"next":cursor|null}: at most `limit` entries (default 50, at most
// 500) with numbers below the entry the cursor `after` stands for, newest first. An entry is
// {"number","seq","time","route","user","change","hash"}: its number as written, its place in
// the chain and its hash once sealed (null until then), the time in UTC (ISO 8601), the route
// and the user that made the change, and the change as the JSON object stored (a text, should
// the stored one be no JSON). 400 naming `limit` or `after` for a value out of range or a
// cursor this route did not give.
void listJournal(Call& call);

}  // namespace possum::shop::api
