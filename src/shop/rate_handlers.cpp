#include "shop/rate_handlers.h"

#include "core/json_reader.h"
#include "core/log.h"
#include "core/money.h"
#include "database/decimal_text.h"
#include "database/rate_store.h"
#include "http/query.h"
#include "shop/json_response.h"

namespace possum::shop {
namespace {

// Everything in which the tax side and the discount side differ.
template <typename List, typename Rate>
struct RateSide {
  const char* entryLog;      // "Received a call to /tax"
  const char* payloadWrong;  // logged when a posted body does not decode
  std::optional<std::vector<Rate>> List::*rates;
  bool (*load)(Session&, List&);
  RateKind kind;
  const char* storeRoute;   // the routes as the journal names them
  const char* removeRoute;
};

const RateSide<Taxes, Tax> kTaxSide{"Received a call to /tax", "Receive taxes payload wrong",
                                    &Taxes::Taxes,  loadTaxes,
                                    RateKind::kTax, "POST /tax",
                                    "DELETE /tax/{id}"};
const RateSide<Discounts, Discount> kDiscountSide{
    "Received a call to /discount", "Receive discounts payload wrong", &Discounts::Discounts,
    loadDiscounts, RateKind::kDiscount, "POST /discount", "DELETE /discount/{id}"};

template <typename List, typename Rate>
void listRates(const RateSide<List, Rate>& side, const Shop& shop, ResponseWriter& response) {
  List list;
  (list.*side.rates).emplace();  // an empty table lists as [], never null
  Session session = shop.database.read();
  if (!side.load(session, list)) {
    response.writeHeader(500);
    return;
  }
  writeJson(response, encodeJson(list));
}

// Each rate is stored on its own, without a transaction over the batch: rates stored before a
// failure stay, and the answer says whether all of them were stored. Each takes its own turn
// among the writers.
template <typename List, typename Rate>
void storeRates(const RateSide<List, Rate>& side, const Shop& shop, Request& request,
                ResponseWriter& response) {
  const http::BodyResult& body = request.readBody();
  if (!body.ok) {
    response.writeHeader(400);
    return;
  }
  logLine(body.body);
  List list;
  if (const DecodeStatus decoded = decodeJson(body.body, list); !decoded) {
    log(side.payloadWrong);
    if (decoded.overBudget) {
      refuseOverBudget(response);
    } else {
      response.writeHeader(400);
    }
    return;
  }
  if (!(list.*side.rates)) return;
  // A percentage beyond the limit refuses the whole batch before anything of it is stored.
  for (const Rate& rate : *(list.*side.rates)) {
    if (!amountAllowed(rate.Percentage)) {
      log(std::string(side.payloadWrong) + ", a percentage lies beyond the limit:", rate.ID);
      response.writeHeader(400);
      return;
    }
  }
  const Actor actor{side.storeRoute, request.user, request.role};
  for (const Rate& rate : *(list.*side.rates)) {
    Session session = shop.database.write();
    if (!insertRate(session, side.kind, rate.ID, rate.Name, formatDecimal(rate.Percentage),
                    actor)) {
      response.writeHeader(500);
      return;
    }
  }
}

template <typename List, typename Rate>
void handleRates(const RateSide<List, Rate>& side, const Shop& shop, Request& request,
                 ResponseWriter& response) {
  log(side.entryLog);
  if (request.method == "GET") {
    listRates(side, shop, response);
  } else if (request.method == "POST") {
    storeRates(side, shop, request, response);
  } else {
    response.write("Sorry, only GET and POST methods are supported.");
  }
}

template <typename List, typename Rate>
void handleRate(const RateSide<List, Rate>& side, const Shop& shop, Request& request,
                ResponseWriter& response) {
  const std::string segment = http::lastPathSegment(request.path);
  logLine("Received a call to " + segment);
  if (request.method != "DELETE") {
    response.write("Sorry, only DELETE methods are supported.");
    return;
  }
  const http::ParsedInt id = http::parseInt64(segment);
  if (id.kind != http::ParsedInt::kOk) {
    response.writeHeader(400);
    return;
  }
  Session session = shop.database.write();
  if (!deleteRate(session, side.kind, id.value, Actor{side.removeRoute, request.user, request.role})) {
    response.writeHeader(500);
  }
}

}  // namespace

void handleTaxes(const Shop& shop, Request& request, ResponseWriter& response) {
  handleRates(kTaxSide, shop, request, response);
}
void handleDiscounts(const Shop& shop, Request& request, ResponseWriter& response) {
  handleRates(kDiscountSide, shop, request, response);
}
void handleTax(const Shop& shop, Request& request, ResponseWriter& response) {
  handleRate(kTaxSide, shop, request, response);
}
void handleDiscount(const Shop& shop, Request& request, ResponseWriter& response) {
  handleRate(kDiscountSide, shop, request, response);
}

}  // namespace possum::shop
