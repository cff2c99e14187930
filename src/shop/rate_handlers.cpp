#include "http/rate_handlers.h"

#include "core/config.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "database/decimal_text.h"
#include "database/rate_store.h"
#include "http/json_response.h"
#include "http/query.h"

namespace possum::http {
namespace {

// Everything in which the tax side and the discount side differ.
template <typename List, typename Rate>
struct RateSide {
  const char* entryLog;      // "Received a call to /tax"
  const char* payloadWrong;  // logged when a posted body does not decode
  std::optional<std::vector<Rate>> List::*rates;
  bool (*load)(Db&, List&);
  bool (*insert)(Db&, int64_t, std::string_view, std::string_view);
  bool (*remove)(Db&, int64_t);
};

const RateSide<Taxes, Tax> kTaxSide{"Received a call to /tax", "Receive taxes payload wrong",
                                    &Taxes::Taxes, loadTaxes, insertTax, deleteTax};
const RateSide<Discounts, Discount> kDiscountSide{
    "Received a call to /discount", "Receive discounts payload wrong", &Discounts::Discounts,
    loadDiscounts, insertDiscount, deleteDiscount};

template <typename List, typename Rate>
void listRates(const RateSide<List, Rate>& side, ResponseWriter& response) {
  List list;
  (list.*side.rates).emplace();  // an empty table lists as [], never null
  Db db(config.Database);
  if (!side.load(db, list)) {
    response.writeHeader(500);
    return;
  }
  writeJson(response, encodeJson(list));
}

// Each rate is stored on its own, without a transaction over the batch: rates stored before a
// failure stay, and the answer says whether all of them were stored.
template <typename List, typename Rate>
void storeRates(const RateSide<List, Rate>& side, Request& request, ResponseWriter& response) {
  const BodyResult& body = request.readBody();
  if (!body.ok) {
    response.writeHeader(400);
    return;
  }
  logLine(body.body);
  List list;
  if (!decodeJson(body.body, list)) {
    log(side.payloadWrong);
    response.writeHeader(400);
    return;
  }
  Db db = Db::forWriting(config.Database);
  if (!(list.*side.rates)) return;
  for (const Rate& rate : *(list.*side.rates)) {
    if (!side.insert(db, rate.ID, rate.Name, formatDecimal(rate.Percentage))) {
      response.writeHeader(500);
      return;
    }
  }
}

template <typename List, typename Rate>
void handleRates(const RateSide<List, Rate>& side, Request& request, ResponseWriter& response) {
  log(side.entryLog);
  if (request.method == "GET") {
    listRates(side, response);
  } else if (request.method == "POST") {
    storeRates(side, request, response);
  } else {
    response.write("Sorry, only GET and POST methods are supported.");
  }
}

template <typename List, typename Rate>
void handleRate(const RateSide<List, Rate>& side, Request& request, ResponseWriter& response) {
  const std::string segment = lastPathSegment(request.path);
  logLine("Received a call to " + segment);
  if (request.method != "DELETE") {
    response.write("Sorry, only DELETE methods are supported.");
    return;
  }
  const ParsedInt id = parseInt64(segment);
  if (id.kind != ParsedInt::kOk) {
    response.writeHeader(400);
    return;
  }
  Db db = Db::forWriting(config.Database);
  if (!side.remove(db, id.value)) response.writeHeader(500);
}

}  // namespace

void handleTaxes(Request& request, ResponseWriter& response) {
  handleRates(kTaxSide, request, response);
}
void handleDiscounts(Request& request, ResponseWriter& response) {
  handleRates(kDiscountSide, request, response);
}
void handleTax(Request& request, ResponseWriter& response) {
  handleRate(kTaxSide, request, response);
}
void handleDiscount(Request& request, ResponseWriter& response) {
  handleRate(kDiscountSide, request, response);
}

}  // namespace possum::http
