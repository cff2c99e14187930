// The shop's route table, as data: each row names a path pattern, whether it sits behind Basic
// authentication, and the handler that answers it. Start-up registers it, and the fuzz targets
// and tests read the same rows, so a route is added in one place.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "http/router.h"
#include "shop/shop.h"

namespace possum::shop {

struct Route {
  // A pattern ending in "/" names a subtree; any other names one path (see http::Router).
  std::string_view pattern;
  bool guarded;  // only for requests that carry the configured user name and password
  ShopHandler handler;
};

// Every route of the shop, in the order they are registered.
std::span<const Route> routes();

// The realm the guarded routes name in their 401 challenge.
inline constexpr std::string_view kRealm = "Please use basic authentication for this site";

// The Basic credentials that the guarded routes require.
struct Credentials {
  std::string user;
  std::string password;
};

// Registers every row of routes() on `router`, the guarded ones behind Basic authentication.
// `shop` must outlive the router. False, after logging the pattern, when a row could not be
// registered (a malformed or repeated pattern); rows before it stay registered.
[[nodiscard]] bool registerRoutes(http::Router& router, const Shop& shop,
                                  const Credentials& credentials);

}  // namespace possum::shop
