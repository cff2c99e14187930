#include "shop/invoice_handler.h"

#include "core/json_reader.h"
#include "core/log.h"
#include "database/invoice_store.h"
#include "http/query.h"
#include "shop/json_response.h"
#include "shop/paging.h"

namespace possum::shop {
namespace {

void listInvoices(const Shop& shop, Request& request, ResponseWriter& response) {
  const PageWindow window = pageWindow(request.rawQuery);
  Invoices invoices;
  invoices.Invoices.emplace();
  Session session = shop.database.read();
  if (!loadInvoices(session, invoices, window.limit, window.offset)) {
    response.writeHeader(500);
    return;
  }
  writeJson(response, encodeJson(invoices));
}

// The batch is stored all or nothing; "false" is the endpoint's one word for every failure,
// a body that cannot be read or decoded included, and it always means that nothing of the
// batch is stored. When that is not known (the database was lost after the commit was sent),
// the client gets no answer at all, as when the network drops it: it sends the sale again,
// and a sale sent again is stored once.
void recordSales(const Shop& shop, Request& request, ResponseWriter& response) {
  const http::BodyResult& body = request.readBody();
  if (!body.ok) {
    response.write("false");
    return;
  }
  Invoices invoices;
  if (const DecodeStatus decoded = decodeJson(body.body, invoices); !decoded) {
    printOut("Config payload wrong");
    if (decoded.overBudget) {
      refuseOverBudget(response);
    } else {
      response.write("false");
    }
    return;
  }
  switch (recordInvoices(shop.database, invoices, Actor{"POST /invoice", request.user, request.role})) {
    case SaleOutcome::kStored: response.write("true"); break;
    case SaleOutcome::kNotStored: response.write("false"); break;
    case SaleOutcome::kUnknown:
      logLine("Not answering the sale: whether it was stored is unknown");
      response.abandon();
      break;
  }
}

void removeInvoice(const Shop& shop, Request& request, ResponseWriter& response) {
  const http::ParsedInt id = http::parseInt64(http::lastPathSegment(request.path));
  if (id.kind != http::ParsedInt::kOk) {
    response.writeHeader(400);
    return;
  }
  Session session = shop.database.write();
  if (!deleteInvoice(session, id.value, Actor{"DELETE /invoice/{id}", request.user, request.role})) {
    response.writeHeader(500);
  }
}

}  // namespace

void handleInvoice(const Shop& shop, Request& request, ResponseWriter& response) {
  log("Received a call to /invoice");
  if (request.method == "GET") {
    listInvoices(shop, request, response);
  } else if (request.method == "POST") {
    recordSales(shop, request, response);
  } else if (request.method == "DELETE") {
    removeInvoice(shop, request, response);
  } else {
    response.write("Sorry, only POST method is supported.");
  }
}

}  // namespace possum::shop
