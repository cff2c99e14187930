/*
 * Builds replies from a sale that is already in the database. Both functions read it through
 * loadSale on the caller's session and tell a failed read (500) from an absent sale. The first
 * writes the sale in full, the second writes its short form inside a refusal.
 */
#include "shop/api/sales_reply.h"

#include <string>

#include "core/json_value.h"
#include "database/sale_query.h"
#include "shop/api/api_answer.h"
#include "shop/api/sale_json.h"

namespace possum::shop::api {

void answerStoredSale(Call& call, Session& session, int64_t number, int status) {
  StoredSale sale;
  switch (loadSale(session, number, sale)) {
    case SaleLookup::kFailed: call.response.writeHeader(500); return;
    case SaleLookup::kMissing: answerError(call.response, 404, "no sale has this number"); return;
    case SaleLookup::kFound: break;
  }
  JsonBuilder json;
  writeSale(json, sale, true);
  if (status == 201) {
    call.response.header().set("Location",
                               std::string(kApiPrefix) + "sales/" + std::to_string(number));
  }
  answerJson(call.response, status, json.text());
}

void answerUsedNumber(Call& call, Session& session, int64_t number) {
  StoredSale sale;
  const SaleLookup lookup = loadSale(session, number, sale);
  if (lookup == SaleLookup::kFailed) {
    call.response.writeHeader(500);
    return;
  }
  JsonBuilder json;
  json.beginObject();
  json.key("error").string("another sale is stored under this number; nothing was changed");
  json.key("field").string("number").key("stored");
  if (lookup == SaleLookup::kFound) {
    writeSale(json, sale, false);
  } else {
    // The key "stored" is already written, so a value has to follow even when the sale has gone,
    // or the object would be malformed.
    json.null();
  }
  json.endObject();
  answerJson(call.response, 409, json.text());
}

}  // namespace possum::shop::api
