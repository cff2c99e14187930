/*
 * Gives the router the journal's one route: GET, for owners, answered by listJournal.
 */
#include "shop/api/api_router.h"
#include "shop/api/journal_handlers.h"

namespace possum::shop::api {
namespace {

constexpr ApiRoute kJournalRoutes[] = {
    {"GET", "journal", Role::kOwner, listJournal},
};

}  // namespace

std::span<const ApiRoute> journalRoutes() { return kJournalRoutes; }

}  // namespace possum::shop::api
