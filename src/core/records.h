// The shop's records: plain values that cross every layer. Fields stand in declaration order,
// which is also the order of their keys in JSON. A list is absent (std::nullopt, written null)
// or present (possibly empty, written []).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace possum {

struct Product {
  std::string ID;  // the barcode, chosen by the client
  std::string Title;
  std::string Description;
  double Price = 0;
  double Costprice = 0;
  int64_t Tax = 0;       // id of a Tax
  int64_t Discount = 0;  // id of a Discount
  double StockQty = 0;
  std::string Category;
  int64_t Attribute = 0;
  std::string Image;

  bool operator==(const Product&) const = default;
};

struct Tax {
  int64_t ID = 0;
  std::string Name;
  double Percentage = 0;  // a fraction of one: 0.2 for 20 %

  bool operator==(const Tax&) const = default;
};

struct Discount {
  int64_t ID = 0;
  std::string Name;
  double Percentage = 0;

  bool operator==(const Discount&) const = default;
};

struct Customer {
  std::string Name;
  std::string Address;
  std::string Email;

  bool operator==(const Customer&) const = default;
};

struct Position {
  std::string ProductID;
  std::string ProductName;
  double CostPrice = 0;  // accepted on input, never stored
  std::string PosTitle;
  double Discount = 0;
  double Qty = 0;  // booked off the product's stock
  double Tax = 0;
  double Subtotal = 0;
  double Total = 0;
  std::string OrderComment;
  std::string TaxIdent;
  int64_t ProductAttrs = 0;

  bool operator==(const Position&) const = default;
};

struct Invoice {
  int64_t ID = 0;
  std::string Date;
  std::string CheckoutStatus;
  std::string CheckoutType;
  double CostPrice = 0;
  double Discount = 0;
  double GivenCash = 0;
  double ReturnedCash = 0;
  double Total = 0;
  double Tax = 0;
  std::string Table;
  possum::Customer Customer;
  std::optional<std::vector<Position>> Positions;

  bool operator==(const Invoice&) const = default;
};

struct Stock {
  std::optional<std::vector<Product>> Products;
  int64_t TotalNrProducts = 0;

  bool operator==(const Stock&) const = default;
};

struct Invoices {
  std::optional<std::vector<Invoice>> Invoices;
  int64_t TotalNrInvoices = 0;

  bool operator==(const possum::Invoices&) const = default;
};

struct Taxes {
  std::optional<std::vector<Tax>> Taxes;

  bool operator==(const possum::Taxes&) const = default;
};

struct Discounts {
  std::optional<std::vector<Discount>> Discounts;

  bool operator==(const possum::Discounts&) const = default;
};

struct Statistic {
  int64_t NrOfProducts = 0;
  int64_t NrOfInvoices = 0;
  int64_t NrOfTaxes = 0;
  int64_t NrOfDiscounts = 0;

  bool operator==(const Statistic&) const = default;
};

}  // namespace possum
