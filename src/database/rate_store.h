// Tax rates and discount rates: two tables of the same layout (an integer id, a name and a
// percentage kept as decimal text), served by one store.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/records.h"
#include "database/journal.h"
#include "database/session.h"

namespace possum {

// Appends every stored rate, in ascending id order, to the caller's list; an empty table
// leaves the list as it was passed. A row that cannot be read whole keeps the fields read
// before the failing column; a percentage text that is no number reads as 0. Returns false,
// after logging the database's message, when the rates cannot be read.
[[nodiscard]] bool loadTaxes(Session& session, Taxes& taxes);
[[nodiscard]] bool loadDiscounts(Session& session, Discounts& discounts);

// Stores one rate under the given id, replacing a rate with that id; id 0 is an id like any
// other. `percentage` is a decimal text chosen by the caller and stored as given. Returns
// false, after logging the database's message, when the row was not stored.
[[nodiscard]] bool insertTax(Session& session, int64_t taxID, std::string_view name,
                             std::string_view percentage);
[[nodiscard]] bool insertDiscount(Session& session, int64_t discountID, std::string_view name,
                                  std::string_view percentage);

// Removes the rate with the given id; an id that no rate has is no failure. Returns false,
// after logging the database's message, when the delete could not run.
[[nodiscard]] bool deleteTax(Session& session, int64_t taxID);
[[nodiscard]] bool deleteDiscount(Session& session, int64_t discountID);

enum class RateKind { kTax, kDiscount };

// The same for either table, made by `actor`. For an actor with a route the change and its
// journal entry are stored in one transaction (the caller's, when the session is in one), or
// neither: {"stored":{"tax":{"id":..,"name":..,"percentage":".."}}} for a stored rate,
// {"removed":{"discount":{...}}} for a removed one (a delete that removes nothing journals
// nothing). The functions above are these for an actor without a route.
[[nodiscard]] bool insertRate(Session& session, RateKind kind, int64_t id, std::string_view name,
                              std::string_view percentage, const Actor& actor);
[[nodiscard]] bool deleteRate(Session& session, RateKind kind, int64_t id, const Actor& actor);

}  // namespace possum
