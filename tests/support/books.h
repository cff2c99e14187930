// The shop's books summed afresh from the stored rows, and compared with what the running
// server reports: the takings per day and per month, per payment type, the best sellers per
// product and per category (over days and over whole months, which read different kept sums),
// the tax per rate, the end of every day, the statistics and listing totals, and the low stock.
// Whatever the triggers keep (sums per day, product, category, tax and month, row counts, the
// low-stock list) is thus checked through the answers that read it, whatever its columns look
// like. What no answer shows whole (the category noted for each product, the low-stock rows)
// is read from its table in keptTableDisagreements alone.
//
// For both engines: the caller hands over a query (rows of text columns, "" for NULL) on the
// server's database and a call on the server; every disagreement comes back as one line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json_value.h"
#include "support/http_response.h"

namespace possum::testing {

using BookRows = std::vector<std::vector<std::string>>;
using QueryBooks = std::function<BookRows(const std::string& sql)>;
using CallBooks = std::function<HttpResponse(const std::string& method, const std::string& target)>;

namespace books {

using Micros = __int128;

// An amount's text in micro-units, read as the kept sums read a stored amount: digits after
// the point beyond six are cut; a text that is no plain decimal number reads as 0.
inline Micros micros(const std::string& text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  Micros whole = 0, fraction = 0;
  int digits = 0, decimals = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
    whole = whole * 10 + (text[at] - '0');
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      if (decimals < 6) {
        fraction = fraction * 10 + (text[at] - '0');
        ++decimals;
      }
      ++digits;
    }
  }
  if (digits == 0 || at != text.size() || digits > 30) return 0;
  for (; decimals < 6; ++decimals) fraction *= 10;
  const Micros value = whole * 1000000 + fraction;
  return negative ? -value : value;
}

inline std::string show(Micros value) {
  const bool negative = value < 0;
  if (negative) value = -value;
  std::string digits;
  Micros whole = value / 1000000;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
    whole /= 10;
  } while (whole > 0);
  std::string fraction = std::to_string(static_cast<int64_t>(value % 1000000));
  fraction.insert(0, 6 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return (negative ? "-" : "") + digits + (fraction.empty() ? "" : "." + fraction);
}

// The day a sale's date begins with (YYYY-MM-DD), or "" for an undated sale.
inline std::string dayOf(const std::string& date) {
  if (date.size() < 10) return "";
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return "";
  }
  return date.substr(0, 10);
}

struct Invoice {
  int64_t id = 0;
  std::string date, checkoutType;
  Micros total = 0, tax = 0, given = 0, returned = 0;
};
struct Line {
  int64_t invoiceId = 0, position = 0;
  std::string productId, taxIdent;
  Micros qty = 0, tax = 0, total = 0;
};
struct Product {
  std::string category, title;
  Micros stock = 0;
  std::string description;
};
struct Settings {
  bool counted = true;
  std::optional<Micros> reorderLevel;
};

// What the shop has stored, read in one go.
struct Stored {
  std::map<int64_t, Invoice> invoices;
  std::vector<Line> lines;  // by invoice, then in stored order
  std::map<std::string, Product> products;
  std::map<int64_t, int64_t> refundOf;                          // refund -> refunded sale
  std::map<std::pair<int64_t, int64_t>, int64_t> refundedLine;  // (refund, line) -> sale's line
  std::map<std::string, Settings> settings;
  int64_t taxes = 0, discounts = 0;
  std::string error;  // a query that gave nothing it should have
};

inline int64_t integer(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

inline Stored readStored(const QueryBooks& query) {
  Stored s;
  for (const auto& r :
       query("SELECT id, coalesce(date, ''), coalesce(checkoutType, ''), coalesce(totalCash, ''), "
             "coalesce(tax, ''), coalesce(givenCash, ''), coalesce(returnedCash, '') FROM "
             "invoices")) {
    if (r.size() < 7) continue;
    s.invoices[integer(r[0])] = {integer(r[0]), r[1],         r[2],        micros(r[3]),
                                 micros(r[4]),  micros(r[5]), micros(r[6])};
  }
  for (const auto& r :
       query("SELECT invoiceId, id, coalesce(productId, ''), coalesce(taxIdent, ''), "
             "coalesce(qty, ''), coalesce(tax, ''), coalesce(total, '') FROM invoicePositions "
             "ORDER BY invoiceId, id")) {
    if (r.size() < 7) continue;
    s.lines.push_back(
        {integer(r[0]), integer(r[1]), r[2], r[3], micros(r[4]), micros(r[5]), micros(r[6])});
  }
  for (const auto& r : query("SELECT id, coalesce(category, ''), coalesce(title, ''), "
                             "coalesce(stockqty, ''), coalesce(description, '') FROM products")) {
    if (r.size() < 5) continue;
    s.products[r[0]] = {r[1], r[2], micros(r[3]), r[4]};
  }
  for (const auto& r : query("SELECT id, refundOf FROM refunds")) {
    if (r.size() >= 2) s.refundOf[integer(r[0])] = integer(r[1]);
  }
  for (const auto& r : query("SELECT refundId, line, ofLine FROM refundLines")) {
    if (r.size() >= 3) s.refundedLine[{integer(r[0]), integer(r[1])}] = integer(r[2]);
  }
  for (const auto& r : query("SELECT id, counted, CASE WHEN reorderLevel IS NULL THEN 1 ELSE 0 "
                             "END, coalesce(reorderLevel, '') FROM product_settings")) {
    if (r.size() < 4) continue;
    Settings& settings = s.settings[r[0]];
    settings.counted = integer(r[1]) == 1;
    if (r[2] != "1") settings.reorderLevel = micros(r[3]);
  }
  const auto count = [&](const std::string& table) {
    const BookRows rows = query("SELECT count(*) FROM " + table);
    if (rows.empty() || rows[0].empty()) {
      s.error = "cannot count " + table;
      return int64_t{0};
    }
    return integer(rows[0][0]);
  };
  s.taxes = count("taxes");
  s.discounts = count("discounts");
  return s;
}

// The lines of each invoice, in stored order.
inline std::map<int64_t, std::vector<const Line*>> linesByInvoice(const Stored& s) {
  std::map<int64_t, std::vector<const Line*>> out;
  for (const Line& line : s.lines) out[line.invoiceId].push_back(&line);
  return out;
}

// The products that are low now: counted, with a reorder level, and a stock at or below it.
inline std::set<std::string> lowStock(const Stored& s) {
  std::set<std::string> low;
  for (const auto& [id, settings] : s.settings) {
    const auto product = s.products.find(id);
    if (product == s.products.end() || !settings.counted || !settings.reorderLevel) continue;
    if (product->second.stock <= *settings.reorderLevel) low.insert(id);
  }
  return low;
}

// Sums of sales (count, gross, tax) or of lines (count, qty or tax, total).
using Sums = std::tuple<int64_t, Micros, Micros>;

inline std::string showSums(const std::optional<Sums>& sums) {
  if (!sums) return "(none)";
  return "(" + std::to_string(std::get<0>(*sums)) + ", " + show(std::get<1>(*sums)) + ", " +
         show(std::get<2>(*sums)) + ")";
}

inline void add(Sums& sums, Micros a, Micros b) {
  ++std::get<0>(sums);
  std::get<1>(sums) += a;
  std::get<2>(sums) += b;
}

// Compares two keyed tables of sums, one line per key that differs.
inline void compare(const std::string& what, const std::map<std::string, Sums>& fresh,
                    const std::map<std::string, Sums>& reported, std::vector<std::string>& out) {
  std::set<std::string> keys;
  for (const auto& [key, sums] : fresh) keys.insert(key);
  for (const auto& [key, sums] : reported) keys.insert(key);
  for (const std::string& key : keys) {
    const auto f = fresh.find(key);
    const auto r = reported.find(key);
    const std::optional<Sums> a = f == fresh.end() ? std::nullopt : std::optional(f->second);
    const std::optional<Sums> b = r == reported.end() ? std::nullopt : std::optional(r->second);
    if (a != b) {
      out.push_back(what + " [" + key + "]: stored rows sum to " + showSums(a) +
                    ", the server reports " + showSums(b));
    }
  }
}

inline Micros amountOf(const JsonValue* value) {
  return value != nullptr && value->isNumber() ? micros(value->text) : Micros{-424242};
}
inline int64_t countOf(const JsonValue* value) {
  return value != nullptr && value->integer() ? *value->integer() : -424242;
}
inline std::string textOf(const JsonValue* value) {
  if (value == nullptr) return "<missing>";
  return value->isNull() ? "<null>" : value->text;
}

// A report's answer, parsed; false (with a line in `out`) when it is no 200 with JSON.
inline bool fetch(const CallBooks& call, const std::string& target, JsonValue& json,
                  std::vector<std::string>& out) {
  const HttpResponse answer = call("GET", target);
  if (answer.status != 200 || !parseJson(answer.body, json)) {
    out.push_back("GET " + target + " answered " + std::to_string(answer.status) + ": " +
                  answer.body.substr(0, 300));
    return false;
  }
  return true;
}

// The sums (sales, gross, tax) of a report's object, with its net checked against them.
inline Sums reportedSales(const JsonValue& object, const std::string& where,
                          std::vector<std::string>& out) {
  const Sums sums{countOf(object.find("sales")), amountOf(object.find("gross")),
                  amountOf(object.find("tax"))};
  if (amountOf(object.find("net")) != std::get<1>(sums) - std::get<2>(sums))
    out.push_back(where + ": net is not gross less tax");
  return sums;
}

inline std::string monthStart(const std::string& day) { return day.substr(0, 8) + "01"; }
inline std::string monthEnd(const std::string& day) {
  const int year = std::stoi(day.substr(0, 4)), month = std::stoi(day.substr(5, 2));
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = month == 2 && leap ? 29 : kDays[month - 1];
  return day.substr(0, 8) + (last < 10 ? "0" : "") + std::to_string(last);
}

// The reports over [from, to] against the rows.
inline void compareRange(const Stored& s, const CallBooks& call, const std::string& from,
                         const std::string& to, std::vector<std::string>& out) {
  const std::string range = "from=" + from + "&to=" + to;
  const auto inRange = [&](const Invoice& invoice) {
    const std::string day = dayOf(invoice.date);
    return !day.empty() && day >= from && day <= to;
  };
  int64_t undated = 0;
  std::map<std::string, Sums> perDay, perMonth, perType;
  Sums total{};
  for (const auto& [id, invoice] : s.invoices) {
    if (dayOf(invoice.date).empty()) ++undated;
    if (!inRange(invoice)) continue;
    const std::string day = dayOf(invoice.date);
    add(perDay[day], invoice.total, invoice.tax);
    add(perMonth[day.substr(0, 7)], invoice.total, invoice.tax);
    add(perType[invoice.checkoutType], invoice.total, invoice.tax);
    add(total, invoice.total, invoice.tax);
  }
  // Lines per product, per category (the category the product has now; "<null>" for the
  // lines of ids that no product has) and per tax identifier.
  std::map<std::string, Sums> perProduct, perCategory, perTax;
  std::set<std::string> gone;
  for (const Line& line : s.lines) {
    const auto invoice = s.invoices.find(line.invoiceId);
    if (invoice == s.invoices.end() || !inRange(invoice->second)) continue;
    add(perProduct[line.productId], line.qty, line.total);
    const auto product = s.products.find(line.productId);
    add(perCategory[product == s.products.end() ? "<null>" : product->second.category], line.qty,
        line.total);
    if (product == s.products.end()) gone.insert(line.productId);
    add(perTax[line.taxIdent], line.tax, line.total);
  }

  for (const char* per : {"day", "month"}) {
    JsonValue json;
    const std::string target = "/api/v1/reports/takings?" + range + "&per=" + per;
    if (!fetch(call, target, json, out)) continue;
    std::map<std::string, Sums> reported;
    if (const JsonValue* periods = json.find("periods")) {
      for (const JsonValue& period : periods->items)
        reported[textOf(period.find("period"))] = reportedSales(period, target, out);
    }
    compare("takings per " + std::string(per), per == std::string("day") ? perDay : perMonth,
            reported, out);
    if (const JsonValue* sum = json.find("total");
        sum == nullptr || reportedSales(*sum, target, out) != total) {
      out.push_back(target + ": the total is not " + showSums(total));
    }
    if (countOf(json.find("undated")) != undated)
      out.push_back(target + ": undated " + std::to_string(undated) + " stored, reported " +
                    textOf(json.find("undated")));
  }

  {
    JsonValue json;
    const std::string target = "/api/v1/reports/payment-types?" + range;
    if (fetch(call, target, json, out)) {
      std::map<std::string, Sums> reported;
      if (const JsonValue* types = json.find("types")) {
        for (const JsonValue& type : types->items)
          reported[textOf(type.find("checkoutType"))] = reportedSales(type, target, out);
      }
      compare("payment type", perType, reported, out);
    }
  }

  for (const char* group : {"product", "category"}) {
    // By quantity over the days, by revenue over whole months: both orders are read, and the
    // items of either are all of them.
    for (const char* by : {from.ends_with("-01") && to == monthEnd(to) ? "revenue" : "quantity"}) {
      JsonValue json;
      const std::string target =
          "/api/v1/reports/best-sellers?" + range + "&group=" + group + "&by=" + by + "&limit=500";
      if (!fetch(call, target, json, out)) continue;
      std::map<std::string, Sums> reported;
      const JsonValue* items = json.find("items");
      for (const JsonValue& item : items != nullptr ? items->items : std::vector<JsonValue>{}) {
        const std::string key =
            textOf(item.find(group == std::string("product") ? "productId" : "category"));
        reported[key] = {countOf(item.find("lines")), amountOf(item.find("qty")),
                         amountOf(item.find("revenue"))};
        if (group == std::string("product") && item.find("title") != nullptr &&
            item.find("title")->isNull() != (gone.count(key) > 0))
          out.push_back(target + ": the title of " + key + " says the wrong thing of its product");
      }
      compare(std::string("best sellers per ") + group + " by " + by + " " + from + ".." + to,
              group == std::string("product") ? perProduct : perCategory, reported, out);
    }
  }

  {
    JsonValue json;
    const std::string target = "/api/v1/reports/taxes?" + range;
    if (fetch(call, target, json, out)) {
      std::map<std::string, Sums> reported;
      if (const JsonValue* rates = json.find("rates")) {
        for (const JsonValue& rate : rates->items) {
          reported[textOf(rate.find("taxIdent"))] = {countOf(rate.find("lines")),
                                                     amountOf(rate.find("tax")),
                                                     amountOf(rate.find("gross"))};
          if (amountOf(rate.find("net")) !=
              amountOf(rate.find("gross")) - amountOf(rate.find("tax")))
            out.push_back(target + ": net is not gross less tax");
        }
      }
      compare("tax per rate " + from + ".." + to, perTax, reported, out);
    }
  }
}

// The end of `day` against the rows.
inline void compareEndOfDay(const Stored& s, const CallBooks& call, const std::string& day,
                            std::vector<std::string>& out) {
  Sums total{}, refunds{};
  std::map<std::string, Sums> perType;
  Micros cashSales = 0, cashRefunds = 0, given = 0, returned = 0;
  std::set<int64_t> refundNumbers;
  for (const auto& [id, invoice] : s.invoices) {
    if (dayOf(invoice.date) != day) continue;
    const bool refund = s.refundOf.count(id) > 0;
    add(total, invoice.total, invoice.tax);
    add(perType[invoice.checkoutType], invoice.total, invoice.tax);
    if (refund) {
      add(refunds, invoice.total, invoice.tax);
      refundNumbers.insert(id);
    }
    std::string type = invoice.checkoutType;
    for (char& c : type) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (type != "cash") continue;
    (refund ? cashRefunds : cashSales) += invoice.total;
    given += invoice.given;
    returned += invoice.returned;
  }
  JsonValue json;
  const std::string target = "/api/v1/reports/end-of-day?day=" + day;
  if (!fetch(call, target, json, out)) return;
  if (reportedSales(json, target, out) != total)
    out.push_back(target + ": the day's sums are not " + showSums(total));
  std::map<std::string, Sums> reported;
  if (const JsonValue* types = json.find("types")) {
    for (const JsonValue& type : types->items)
      reported[textOf(type.find("checkoutType"))] = reportedSales(type, target, out);
  }
  compare("end of " + day + " per payment type", perType, reported, out);
  const JsonValue* refundsJson = json.find("refunds");
  if (refundsJson == nullptr || reportedSales(*refundsJson, target, out) != refunds) {
    out.push_back(target + ": the refunds are not " + showSums(refunds));
  } else if (const JsonValue* items = refundsJson->find("items")) {
    std::set<int64_t> listed;
    for (const JsonValue& item : items->items) listed.insert(countOf(item.find("number")));
    if (listed != refundNumbers) out.push_back(target + ": the refunds listed are not the day's");
  }
  const JsonValue* cash = json.find("cash");
  if (cash == nullptr || amountOf(cash->find("sales")) != cashSales ||
      amountOf(cash->find("refunds")) != cashRefunds ||
      amountOf(cash->find("expected")) != cashSales + cashRefunds ||
      amountOf(cash->find("given")) != given || amountOf(cash->find("returned")) != returned) {
    out.push_back(target + ": the cash is not sales " + show(cashSales) + ", refunds " +
                  show(cashRefunds) + ", given " + show(given) + ", returned " + show(returned));
  }
}

// The number after "key": in a body, or -1.
inline int64_t numberIn(const std::string& body, const std::string& key) {
  const std::size_t at = body.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::strtoll(body.c_str() + at + key.size() + 3, nullptr, 10);
}

}  // namespace books

// The kept rows that no answer shows whole, read from their tables: the category under which
// each product's sums are kept (one row per product, with its category) and the products
// listed as low on stock. Kept apart so that a change of the kept tables' layout meets one
// function.
inline void keptTableDisagreements(const books::Stored& s, const QueryBooks& query,
                                   std::vector<std::string>& out) {
  std::map<std::string, std::string> noted;
  for (const auto& r : query("SELECT productId, category FROM reportCategoryOf"))
    if (r.size() >= 2) noted[r[0]] = r[1];
  std::map<std::string, std::string> categories;
  for (const auto& [id, product] : s.products) categories[id] = product.category;
  if (noted != categories) {
    for (const auto& [id, category] : categories) {
      const auto it = noted.find(id);
      if (it == noted.end() || it->second != category)
        out.push_back("reportCategoryOf [" + id + "]: the product's category is '" + category +
                      "', noted " + (it == noted.end() ? "nothing" : "'" + it->second + "'"));
    }
    for (const auto& [id, category] : noted)
      if (!categories.count(id)) out.push_back("reportCategoryOf [" + id + "]: no such product");
  }
  std::set<std::string> listed;
  for (const auto& r : query("SELECT id FROM product_low"))
    if (!r.empty()) listed.insert(r[0]);
  for (const std::string& id : books::lowStock(s))
    if (!listed.count(id)) out.push_back("product_low: " + id + " is low but not kept as low");
  for (const std::string& id : listed)
    if (!books::lowStock(s).count(id))
      out.push_back("product_low: " + id + " is kept as low but is not");
}

// Every report of the server against a fresh sum of the stored rows; one line per
// disagreement, none when the books agree.
inline std::vector<std::string> booksDisagreements(const QueryBooks& query, const CallBooks& call) {
  std::vector<std::string> out;
  const books::Stored s = books::readStored(query);
  if (!s.error.empty()) out.push_back(s.error);

  std::set<std::string> days;
  for (const auto& [id, invoice] : s.invoices)
    if (const std::string day = books::dayOf(invoice.date); !day.empty()) days.insert(day);
  if (days.empty()) {
    books::compareRange(s, call, "2000-01-01", "2000-01-31", out);
  } else {
    // Over the days themselves (the sums per day), and over whole months (per month).
    books::compareRange(s, call, *days.begin(), *days.rbegin(), out);
    books::compareRange(s, call, books::monthStart(*days.begin()), books::monthEnd(*days.rbegin()),
                        out);
  }
  for (const std::string& day : days) books::compareEndOfDay(s, call, day, out);

  const int64_t invoices = static_cast<int64_t>(s.invoices.size());
  const int64_t products = static_cast<int64_t>(s.products.size());
  const HttpResponse statistics = call("GET", "/statistics");
  const std::pair<const char*, int64_t> counts[] = {{"nrOfProducts", products},
                                                    {"nrOfInvoices", invoices},
                                                    {"nrOfTaxes", s.taxes},
                                                    {"nrOfDiscounts", s.discounts}};
  for (const auto& [key, stored] : counts) {
    if (books::numberIn(statistics.body, key) != stored)
      out.push_back("/statistics " + std::string(key) + ": " + std::to_string(stored) +
                    " stored, the server says " + statistics.body);
  }
  if (books::numberIn(call("GET", "/invoice?pageSize=1").body, "totalNrInvoices") != invoices)
    out.push_back("/invoice totalNrInvoices is not " + std::to_string(invoices));
  if (books::numberIn(call("GET", "/stock?pageSize=1").body, "totalNrProducts") != products)
    out.push_back("/stock totalNrProducts is not " + std::to_string(products));

  JsonValue low;
  if (books::fetch(call, "/api/v1/products?stock=low&limit=500", low, out)) {
    std::set<std::string> listed;
    if (const JsonValue* items = low.find("items"))
      for (const JsonValue& item : items->items) listed.insert(books::textOf(item.find("id")));
    if (listed != books::lowStock(s)) out.push_back("the low stock listed is not the low stock");
  }
  // The search text kept for the products (a trigram index on SQLite): the first word of a
  // product's title finds exactly the products whose id, title or description hold it, letter
  // case aside.
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
  };
  std::set<std::string> titles;
  for (const auto& [id, product] : s.products) {
    std::string word;
    for (char c : product.title) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) break;
      word += c;
    }
    if (word.size() >= 3) titles.insert(word);
  }
  for (const std::string& title : titles) {
    std::set<std::string> holding, found;
    for (const auto& [id, product] : s.products) {
      if ((lower(id) + "\n" + lower(product.title) + "\n" + lower(product.description))
              .find(lower(title)) != std::string::npos)
        holding.insert(id);
    }
    JsonValue json;
    if (!books::fetch(call, "/api/v1/products?limit=500&q=" + title, json, out)) continue;
    if (const JsonValue* items = json.find("items"))
      for (const JsonValue& item : items->items) found.insert(books::textOf(item.find("id")));
    if (found != holding) out.push_back("a search for " + title + " finds other products");
  }
  keptTableDisagreements(s, query, out);
  return out;
}

// Refunds that give back more than their sale: per line of the sale (quantity or amount) and
// in sum (the sale's total), or a part of a cent. One line per fault.
inline std::vector<std::string> refundsBeyondSales(const books::Stored& s) {
  std::vector<std::string> out;
  const auto lines = books::linesByInvoice(s);
  // Per sale: what its refunds gave back, per line (quantity, amount) and in sum.
  std::map<int64_t, std::map<int64_t, std::pair<books::Micros, books::Micros>>> perLine;
  std::map<int64_t, books::Micros> perSale;
  for (const auto& [refund, sale] : s.refundOf) {
    const auto invoice = s.invoices.find(refund);
    if (invoice == s.invoices.end()) continue;
    perSale[sale] -= invoice->second.total;
    const auto refundLines = lines.find(refund);
    if (refundLines == lines.end()) continue;
    for (std::size_t i = 0; i < refundLines->second.size(); ++i) {
      const auto of = s.refundedLine.find({refund, static_cast<int64_t>(i)});
      if (of == s.refundedLine.end()) {
        out.push_back("refund " + std::to_string(refund) + " has a line " + std::to_string(i) +
                      " that gives back no line of sale " + std::to_string(sale));
        continue;
      }
      perLine[sale][of->second].first -= refundLines->second[i]->qty;
      perLine[sale][of->second].second -= refundLines->second[i]->total;
      // A refund pays back whole cents (of a sale whose amounts are whole cents).
      const auto cents = [](books::Micros value) { return value % 10000 == 0; };
      const auto saleLines = lines.find(sale);
      const bool soldInCents = saleLines != lines.end() && of->second >= 0 &&
                               static_cast<std::size_t>(of->second) < saleLines->second.size() &&
                               cents(saleLines->second[of->second]->total) &&
                               cents(saleLines->second[of->second]->tax);
      if (soldInCents &&
          (!cents(refundLines->second[i]->total) || !cents(refundLines->second[i]->tax)))
        out.push_back(
            "refund " + std::to_string(refund) + " line " + std::to_string(i) +
            " gives back a part of a cent: " + books::show(refundLines->second[i]->total) +
            ", tax " + books::show(refundLines->second[i]->tax));
    }
  }
  for (const auto& [sale, given] : perSale) {
    const auto invoice = s.invoices.find(sale);
    const books::Micros total = invoice == s.invoices.end() ? 0 : invoice->second.total;
    if (given > (total > 0 ? total : 0) || given < 0)
      out.push_back("sale " + std::to_string(sale) + " of " + books::show(total) +
                    ": its refunds give back " + books::show(given));
  }
  for (const auto& [sale, byLine] : perLine) {
    const auto saleLines = lines.find(sale);
    for (const auto& [line, given] : byLine) {
      if (saleLines == lines.end() || line < 0 ||
          static_cast<std::size_t>(line) >= saleLines->second.size()) {
        out.push_back("sale " + std::to_string(sale) + " has no line " + std::to_string(line) +
                      " that its refunds give back");
        continue;
      }
      const books::Line& sold = *saleLines->second[line];
      const auto beyond = [](books::Micros back, books::Micros whole) {
        return back < 0 || back > (whole > 0 ? whole : 0);
      };
      if (beyond(given.first, sold.qty) || beyond(given.second, sold.total))
        out.push_back("sale " + std::to_string(sale) + " line " + std::to_string(line) + " sold " +
                      books::show(sold.qty) + " for " + books::show(sold.total) +
                      "; its refunds give back " + books::show(given.first) + " for " +
                      books::show(given.second));
    }
  }
  return out;
}

}  // namespace possum::testing
