// How many products, invoices, taxes and discounts are stored.
#pragma once

#include "core/records.h"
#include "database/session.h"

namespace possum {

// Sets `statistic` to the four counts, made one after the other outside any transaction.
// Whatever cannot be counted stays 0 and its reason is logged: a count whose statement cannot
// be prepared (a missing table) ends the counting there, so the later counts stay 0 too; a
// count that cannot be read leaves only itself at 0. Returns false when any count was missed,
// so a caller can tell a zero from a failure; the record is filled either way.
[[nodiscard]] bool loadStatistic(Session& session, Statistic& statistic);

}  // namespace possum
