// The shop API under /api/v1/: JSON in and out, errors that name the field, for the back office
// and for integrations. One guarded subtree route of the shop leads here; this table picks the
// handler by method and path. Each family of routes keeps its rows in a table of its own file.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/role.h"
#include "database/journal.h"
#include "shop/shop.h"

namespace possum::shop::api {

// The path every route of this API lies under.
inline constexpr std::string_view kApiPrefix = "/api/v1/";

// One request to the API, as its handler sees it.
struct Call {
  const Shop& shop;
  Request& request;
  ResponseWriter& response;
  // The values of the pattern's {parameters}, percent-decoded, in the pattern's order.
  std::vector<std::string> params;
  // The pattern that matched, with the method: "GET /api/v1/sales/{number}", as the journal and
  // the metrics name a route.
  std::string route;
  // The Idempotency-Key the request brought (idempotent_call.h), or null.
  IdempotencyClaim* idempotency = nullptr;

  // Who makes the call's change, as the journal names them; the change claims the call's
  // idempotency key with its journal entry.
  Actor actor() const { return Actor{route, request.user, request.role, idempotency}; }
};

using ApiHandler = void (*)(Call& call);

struct ApiRoute {
  std::string_view method;   // GET also answers HEAD
  std::string_view pattern;  // below kApiPrefix: "sales", "sales/{number}", "sales/{number}/refunds"
  Role role;                 // the least role allowed to call it
  ApiHandler handler;
};

// The tables of the route families.
std::span<const ApiRoute> salesRoutes();
std::span<const ApiRoute> productRoutes();
std::span<const ApiRoute> reportRoutes();
std::span<const ApiRoute> journalRoutes();
std::span<const ApiRoute> userRoutes();
std::span<const ApiRoute> sessionRoutes();

// The pattern of signing in and out, the one route of the API open without credentials.
inline constexpr std::string_view kSessionPattern = "session";

// What a request to the API needs: open for kSessionPattern, else the role of the row its
// method and path match; any role for a path no row matches (it gets its 404 or 405).
Rights apiRights(const Request& request);

// Every route of the API, family by family.
std::vector<ApiRoute> apiRoutes();

// The patterns of apiRoutes() as paths, each once, in the order they first appear:
// "/api/v1/sales", "/api/v1/sales/{number}", ... handleApi names the one it answered in
// Request::subroute, so that /metrics counts the API's requests by route.
std::vector<std::string> apiPatterns();

// The shop's handler for the subtree kApiPrefix: the route whose pattern matches the path
// segment by segment (a {parameter} takes one non-empty segment) and whose method is the
// request's. A path no pattern matches gets 404; a path matched only for other methods gets 405
// with an Allow field; both with a JSON error body. In /metrics a request takes the label of
// the pattern its path matched (see apiPatterns()); one whose path matches none, or one the
// guard answered before this handler ran (401, 403), keeps the subtree's.
void handleApi(const Shop& shop, Request& request, ResponseWriter& response);

}  // namespace possum::shop::api
