/*
 * Binds each sales call to its handler and the role it needs: a till reads and records sales, a
 * refund takes a manager.
 */
#include "shop/api/api_router.h"
#include "shop/api/sales_handlers.h"

namespace possum::shop::api {

namespace {

constexpr ApiRoute kSalesRoutes[] = {
    {"GET", "sales", Role::kTill, listSales},
    {"POST", "sales", Role::kTill, postSale},
    {"GET", "sales/{number}", Role::kTill, getSale},
    {"POST", "sales/{number}/refunds", Role::kManager, postRefund},
};

}  // namespace

std::span<const ApiRoute> salesRoutes() { return kSalesRoutes; }

}  // namespace possum::shop::api
