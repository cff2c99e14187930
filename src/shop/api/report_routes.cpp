/*
 * Ties each report path to the handler that answers it, all as GET for the manager role, and hands
 * out the table as a span that stays valid throughout the run.
 */
#include "shop/api/api_router.h"
#include "shop/api/report_handlers.h"

namespace possum::shop::api {
namespace {

constexpr ApiRoute kReportRoutes[] = {
    {"GET", "reports/takings", Role::kManager, handleTakings},
    {"GET", "reports/payment-types", Role::kManager, handlePaymentTypes},
    {"GET", "reports/best-sellers", Role::kManager, handleBestSellers},
    {"GET", "reports/taxes", Role::kManager, handleTaxes},
    {"GET", "reports/end-of-day", Role::kManager, handleEndOfDay},
};

}  // namespace

std::span<const ApiRoute> reportRoutes() { return kReportRoutes; }

}  // namespace possum::shop::api
