// The JSON key of every field of every record, in declaration order. This is the one place
// that pairs fields with keys: the writer walks it to emit members in order, the reader walks it
// to find the field a member fills, so the two cannot drift apart.
//
// forEachField(record, visit) calls visit(key, field) for each field in order. `record` may be
// const (writing) or not (reading); the field is passed with the same constness.
#pragma once

#include <concepts>
#include <string_view>
#include <type_traits>

#include "core/records.h"

namespace possum {

template <typename R, typename Base>
concept RecordOf = std::same_as<std::remove_const_t<R>, Base>;

template <RecordOf<Product> R, typename Visit>
void forEachField(R& p, Visit&& visit) {
  visit(std::string_view("id"), p.ID);
  visit(std::string_view("title"), p.Title);
  visit(std::string_view("description"), p.Description);
  visit(std::string_view("price"), p.Price);
  visit(std::string_view("costprice"), p.Costprice);  // all lower case, unlike an invoice's
  visit(std::string_view("taxid"), p.Tax);
  visit(std::string_view("discountid"), p.Discount);
  visit(std::string_view("stockqty"), p.StockQty);
  visit(std::string_view("category"), p.Category);
  visit(std::string_view("attribute"), p.Attribute);
  visit(std::string_view("image"), p.Image);
}

template <RecordOf<Tax> R, typename Visit>
void forEachField(R& t, Visit&& visit) {
  visit(std::string_view("id"), t.ID);
  visit(std::string_view("name"), t.Name);
  visit(std::string_view("percentage"), t.Percentage);
}

template <RecordOf<Discount> R, typename Visit>
void forEachField(R& d, Visit&& visit) {
  visit(std::string_view("id"), d.ID);
  visit(std::string_view("name"), d.Name);
  visit(std::string_view("percentage"), d.Percentage);
}

template <RecordOf<Customer> R, typename Visit>
void forEachField(R& c, Visit&& visit) {
  visit(std::string_view("name"), c.Name);
  visit(std::string_view("address"), c.Address);
  visit(std::string_view("email"), c.Email);
}

template <RecordOf<Position> R, typename Visit>
void forEachField(R& p, Visit&& visit) {
  visit(std::string_view("productId"), p.ProductID);
  visit(std::string_view("productName"), p.ProductName);
  visit(std::string_view("costPrice"), p.CostPrice);
  visit(std::string_view("posTitle"), p.PosTitle);
  visit(std::string_view("discount"), p.Discount);
  visit(std::string_view("qty"), p.Qty);
  visit(std::string_view("tax"), p.Tax);
  visit(std::string_view("subtotal"), p.Subtotal);
  visit(std::string_view("total"), p.Total);
  visit(std::string_view("ordercomment"), p.OrderComment);  // all lower case
  visit(std::string_view("taxIdent"), p.TaxIdent);
  visit(std::string_view("productAttrs"), p.ProductAttrs);
}

template <RecordOf<Invoice> R, typename Visit>
void forEachField(R& i, Visit&& visit) {
  visit(std::string_view("id"), i.ID);
  visit(std::string_view("date"), i.Date);
  visit(std::string_view("checkoutStatus"), i.CheckoutStatus);
  visit(std::string_view("checkoutType"), i.CheckoutType);
  visit(std::string_view("costPrice"), i.CostPrice);
  visit(std::string_view("discount"), i.Discount);
  visit(std::string_view("givenCash"), i.GivenCash);
  visit(std::string_view("returnedCash"), i.ReturnedCash);
  visit(std::string_view("total"), i.Total);
  visit(std::string_view("tax"), i.Tax);
  visit(std::string_view("table"), i.Table);
  visit(std::string_view("customer"), i.Customer);
  visit(std::string_view("positions"), i.Positions);
}

template <RecordOf<Stock> R, typename Visit>
void forEachField(R& s, Visit&& visit) {
  visit(std::string_view("products"), s.Products);
  visit(std::string_view("totalNrProducts"), s.TotalNrProducts);
}

template <RecordOf<Invoices> R, typename Visit>
void forEachField(R& i, Visit&& visit) {
  visit(std::string_view("invoices"), i.Invoices);
  visit(std::string_view("totalNrInvoices"), i.TotalNrInvoices);
}

template <RecordOf<Taxes> R, typename Visit>
void forEachField(R& t, Visit&& visit) {
  visit(std::string_view("taxes"), t.Taxes);
}

template <RecordOf<Discounts> R, typename Visit>
void forEachField(R& d, Visit&& visit) {
  visit(std::string_view("discounts"), d.Discounts);
}

template <RecordOf<Statistic> R, typename Visit>
void forEachField(R& s, Visit&& visit) {
  visit(std::string_view("nrOfProducts"), s.NrOfProducts);
  visit(std::string_view("nrOfInvoices"), s.NrOfInvoices);
  visit(std::string_view("nrOfTaxes"), s.NrOfTaxes);
  visit(std::string_view("nrOfDiscounts"), s.NrOfDiscounts);
}

// A type that forEachField knows: one of the shop's records.
template <typename R>
concept JsonRecord = requires(R& r) { forEachField(r, [](std::string_view, auto&) {}); };

}  // namespace possum
