#include "shop/stock_handler.h"

#include "core/json_reader.h"
#include "core/log.h"
#include "core/money.h"
#include "database/decimal_text.h"
#include "database/product_store.h"
#include "http/query.h"
#include "shop/json_response.h"
#include "shop/paging.h"

namespace possum::shop {
namespace {

void listProducts(const Shop& shop, Request& request, ResponseWriter& response) {
  const PageWindow window = pageWindow(request.rawQuery);
  Stock stock;
  stock.Products.emplace();  // an empty table lists as [], never null
  Session session = shop.database.read();
  if (!loadProducts(session, stock, window.limit, window.offset)) {
    response.writeHeader(500);
    return;
  }
  writeJson(response, encodeJson(stock));
}

// Each product is stored on its own: there is no transaction over the batch, so products
// stored before a failure stay stored, and the answer says whether all of them were. Each
// takes its own turn among the writers, so a sale waits behind one product, not the import.
void storeProducts(const Shop& shop, Request& request, ResponseWriter& response) {
  const http::BodyResult& body = request.readBody();
  if (!body.ok) {
    response.writeHeader(400);
    return;
  }
  logLine(body.body);
  Stock stock;
  if (const DecodeStatus decoded = decodeJson(body.body, stock); !decoded) {
    log("Receive products payload wrong");
    if (decoded.overBudget) {
      refuseOverBudget(response);
    } else {
      response.writeHeader(400);
    }
    return;
  }
  if (!stock.Products) return;
  // An amount beyond the limit refuses the whole batch before anything of it is stored, as a
  // body that does not decode does; the store would refuse that product all the same.
  for (const Product& p : *stock.Products) {
    if (!amountAllowed(p.Price) || !amountAllowed(p.Costprice) || !amountAllowed(p.StockQty)) {
      log("Receive products payload wrong, an amount lies beyond the limit:", p.ID);
      response.writeHeader(400);
      return;
    }
  }
  const Actor actor{"POST /stock", request.user, request.role};
  for (const Product& p : *stock.Products) {
    log("Insert or update product: ", p.Title);
    Session session = shop.database.write();
    if (!insertProduct(session, p.ID, p.Title, p.Description, formatDecimal(p.Price),
                       formatDecimal(p.Costprice), p.Tax, p.Discount, formatDecimal(p.StockQty),
                       p.Category, p.Attribute, p.Image, actor)) {
      response.writeHeader(500);
      return;
    }
  }
}

void removeProduct(const Shop& shop, Request& request, ResponseWriter& response) {
  Session session = shop.database.write();
  if (!deleteProduct(session, http::lastPathSegment(request.path),
                     Actor{"DELETE /stock/{id}", request.user, request.role})) {
    response.writeHeader(500);
  }
}

}  // namespace

void handleStock(const Shop& shop, Request& request, ResponseWriter& response) {
  log("Received a call to /stock");
  if (request.method == "GET") {
    listProducts(shop, request, response);
  } else if (request.method == "POST") {
    storeProducts(shop, request, response);
  } else if (request.method == "DELETE") {
    removeProduct(shop, request, response);
  } else {
    response.write("Sorry, only GET and POST methods are supported.");
  }
}

}  // namespace possum::shop
