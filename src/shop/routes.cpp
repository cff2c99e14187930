#include "shop/routes.h"

#include <array>

#include "core/log.h"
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

// The back office's own pages, below the web folder's "office/": open to all, so that its
// sign-in page loads in any browser. Only files: every figure comes from the API after signing
// in. The router has cleaned the path and sends "/office" here as "/office/", so nothing above
// the folder is reached.
void handleOffice(const Shop& shop, Request& request, ResponseWriter& response) {
  http::serveFile(request, response, shop.webRoot, request.path);
}

Rights openToAll(const Request&) { return {.open = true}; }
Rights anyRole(const Request&) { return {}; }
Rights managers(const Request&) { return {.role = Role::kManager}; }
Rights owners(const Request&) { return {.role = Role::kOwner}; }

// Products, rates and pictures: every role reads them, managers change them.
Rights tillReadsManagerWrites(const Request& request) {
  return {.role = changesState(request.method) ? Role::kManager : Role::kTill};
}

// A till records sales; the list of every sale is a manager's, and only the owner deletes one.
Rights invoiceRights(const Request& request) {
  if (request.method == "POST") return {.role = Role::kTill};
  if (request.method == "DELETE") return {.role = Role::kOwner};
  return {.role = Role::kManager};
}

constexpr std::array kRoutes = {
    Route{"/home", false, handleHome, openToAll},
    Route{"/office/", false, handleOffice, openToAll},
    Route{"/stock/", true, handleStock, tillReadsManagerWrites},
    Route{"/stock", true, handleStock, tillReadsManagerWrites},
    Route{"/invoice", true, handleInvoice, invoiceRights},
    Route{"/invoice/", true, handleInvoice, invoiceRights},
    Route{"/tax/", true, handleTax, tillReadsManagerWrites},
    Route{"/tax", true, handleTaxes, tillReadsManagerWrites},
    Route{"/discount/", true, handleDiscount, tillReadsManagerWrites},
    Route{"/discount", true, handleDiscounts, tillReadsManagerWrites},
    Route{"/statistics", true, handleStatistics, managers},
    Route{"/upload/", true, handleUpload, tillReadsManagerWrites},
    Route{"/metrics", true, handleMetrics, owners},
    Route{api::kApiPrefix, true, api::handleApi, api::apiRights, api::apiPatterns},
    Route{"/", true, handleWebFolder, anyRole},
};

}  // namespace

std::span<const Route> routes() { return kRoutes; }

bool registerRoutes(http::Router& router, const Shop& shop, const Credentials& credentials) {
  access::AccessSettings settings;
  settings.ownerName = credentials.user;
  settings.ownerPassword = credentials.password;
  return registerRoutes(router, shop,
                        std::make_shared<access::Authenticator>(shop.database, settings));
}

bool registerRoutes(http::Router& router, const Shop& shop,
                    std::shared_ptr<access::Authenticator> authenticator) {
  for (const Route& route : kRoutes) {
    http::Handler handler = [&shop, answer = route.handler](Request& request,
                                                             ResponseWriter& response) {
      answer(shop, request, response);
    };
    if (route.guarded) {
      handler = guard(std::move(handler), route.rights, authenticator, std::string(kRealm));
    }
    std::vector<std::string> subPatterns;
    if (route.subPatterns != nullptr) subPatterns = route.subPatterns();
    if (!router.add(std::string(route.pattern), std::move(handler), std::move(subPatterns))) {
      logLine("register route " + std::string(route.pattern) + ": malformed or taken already");
      return false;
    }
  }
  return true;
}

}  // namespace possum::shop
