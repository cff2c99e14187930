#include "shop/routes.h"

#include <array>

#include "core/log.h"
#include "http/basic_auth.h"
#include "http/static_files.h"
#include "shop/api/api_router.h"
#include "shop/home_handler.h"
#include "shop/invoice_handler.h"
#include "shop/metrics_handler.h"
#include "shop/rate_handlers.h"
#include "shop/statistics_handler.h"
#include "shop/stock_handler.h"
#include "shop/upload_handler.h"

namespace possum::shop {
namespace {

// The web folder, for every path that no other route claims.
void handleWebFolder(const Shop& shop, Request& request, ResponseWriter& response) {
  http::serveFile(request, response, shop.webRoot, request.path);
}

constexpr std::array kRoutes = {
    Route{"/home", false, handleHome},
    Route{"/stock/", true, handleStock},
    Route{"/stock", true, handleStock},
    Route{"/invoice", true, handleInvoice},
    Route{"/invoice/", true, handleInvoice},
    Route{"/tax/", true, handleTax},
    Route{"/tax", true, handleTaxes},
    Route{"/discount/", true, handleDiscount},
    Route{"/discount", true, handleDiscounts},
    Route{"/statistics", true, handleStatistics},
    Route{"/upload/", true, handleUpload},
    Route{"/metrics", true, handleMetrics},
    Route{api::kApiPrefix, true, api::handleApi},
    Route{"/", true, handleWebFolder},
};

}  // namespace

std::span<const Route> routes() { return kRoutes; }

bool registerRoutes(http::Router& router, const Shop& shop, const Credentials& credentials) {
  for (const Route& route : kRoutes) {
    http::Handler handler = [&shop, answer = route.handler](Request& request,
                                                             ResponseWriter& response) {
      answer(shop, request, response);
    };
    if (route.guarded) {
      handler = http::BasicAuth(std::move(handler), credentials.user, credentials.password,
                                std::string(kRealm));
    }
    if (!router.add(std::string(route.pattern), std::move(handler))) {
      logLine("register route " + std::string(route.pattern) + ": malformed or taken already");
      return false;
    }
  }
  return true;
}

}  // namespace possum::shop
