#include "http/invoice_handler.h"

#include "core/config.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "database/invoice_store.h"
#include "http/json_response.h"
#include "http/query.h"

namespace possum::http {
namespace {

void listInvoices(Request& request, ResponseWriter& response) {
  const PageWindow window = pageWindow(request.rawQuery);
  Invoices invoices;
  invoices.Invoices.emplace();
  Db db(config.Database);
  if (!loadInvoices(db, invoices, window.limit, window.offset)) {
    response.writeHeader(500);
    return;
  }
  writeJson(response, encodeJson(invoices));
}

// The batch is stored all or nothing; "false" is the endpoint's one word for every failure,
// a body that cannot be read or decoded included.
void recordSales(Request& request, ResponseWriter& response) {
  const BodyResult& body = request.readBody();
  if (!body.ok) {
    response.write("false");
    return;
  }
  Invoices invoices;
  if (!decodeJson(body.body, invoices)) {
    printOut("Config payload wrong");
    response.write("false");
    return;
  }
  Db db = Db::forWriting(config.Database);
  response.write(insertInvoices(db, invoices) ? "true" : "false");
}

void removeInvoice(Request& request, ResponseWriter& response) {
  const ParsedInt id = parseInt64(lastPathSegment(request.path));
  if (id.kind != ParsedInt::kOk) {
    response.writeHeader(400);
    return;
  }
  Db db = Db::forWriting(config.Database);
  if (!deleteInvoice(db, id.value)) response.writeHeader(500);
}

}  // namespace

void handleInvoice(Request& request, ResponseWriter& response) {
  log("Received a call to /invoice");
  if (request.method == "GET") {
    listInvoices(request, response);
  } else if (request.method == "POST") {
    recordSales(request, response);
  } else if (request.method == "DELETE") {
    removeInvoice(request, response);
  } else {
    response.write("Sorry, only POST method is supported.");
  }
}

}  // namespace possum::http
