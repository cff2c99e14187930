// The shop's route table, as data: each row names a path pattern, whether it sits behind
// authentication, the handler that answers it and the least role each method needs. Start-up registers it, and the fuzz targets
// and tests read the same rows, so a route is added in one place.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/authenticator.h"
#include "http/router.h"
#include "shop/guard.h"
#include "shop/shop.h"

namespace possum::shop {

struct Route {
  // A pattern ending in "/" names a subtree; any other names one path (see http::Router).
  std::string_view pattern;
  bool guarded;  // only for requests that carry valid credentials
  ShopHandler handler;
  // For a guarded row: the role each request needs; a row that names none is the owner's.
  RightsFor rights = nullptr;
  // For a subtree whose handler tells its own routes apart: their patterns, which /metrics
  // counts the requests under (see http::Router::add).
  std::vector<std::string> (*subPatterns)() = nullptr;
};

// Every route of the shop, in the order they are registered.
std::span<const Route> routes();

// The realm the guarded routes name in their 401 challenge.
inline constexpr std::string_view kRealm = "Please use basic authentication for this site";

// The configured owner's Basic credentials.
struct Credentials {
  std::string user;
  std::string password;
};

// Registers every row of routes() on `router`, the guarded ones behind `authenticator` (see
// guard()). `shop` must outlive the router. False, after logging the pattern, when a row could
// not be registered (a malformed or repeated pattern); rows before it stay registered.
[[nodiscard]] bool registerRoutes(http::Router& router, const Shop& shop,
                                  std::shared_ptr<access::Authenticator> authenticator);
// The same with only the configured owner and the stored users of the shop's database, with
// the default settings.
[[nodiscard]] bool registerRoutes(http::Router& router, const Shop& shop,
                                  const Credentials& credentials);

}  // namespace possum::shop
