// Sample records for tests and benchmarks: a batch of products with every field filled, and a
// paid sale of some of them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/records.h"

namespace possum::testing {

// `count` products with the ids first, first + 1, ... as decimal text; every field is filled,
// the description holds characters that JSON and HTML must escape.
inline std::vector<Product> sampleProducts(int count, int64_t first = 4000000000000) {
  std::vector<Product> products;
  products.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Appended, not joined with "+", which g++ 12 misreads as an overlapping copy.
    std::string title = "Sample product ";
    title += std::to_string(i);
    std::string image = "p";
    image += std::to_string(i);
    image += ".png";
    products.push_back(Product{std::to_string(first + i), std::move(title),
                               "Fresh every morning & <b>good</b>\nfrom the bakery", 9.99, 4.5, 1,
                               0, 1000000, "/Samples", i % 4, std::move(image)});
  }
  return products;
}

// A sale paid in cash, numbered `id`, with one position for each product id: one piece each.
inline Invoice sampleSale(int64_t id, const std::vector<std::string>& productIds) {
  Invoice invoice;
  invoice.ID = id;
  invoice.Date = "2024-05-01 12:00";
  invoice.CheckoutStatus = "paid";
  invoice.CheckoutType = "cash";
  invoice.CostPrice = 5.1;
  invoice.GivenCash = 20;
  invoice.ReturnedCash = 2.5;
  invoice.Total = 17.5;
  invoice.Tax = 2.79;
  invoice.Table = "T7";
  invoice.Customer = {"Customer ", "Main Street 1", "c@example.org"};
  invoice.Customer.Name += std::to_string(id % 97);
  invoice.Positions.emplace();
  for (const std::string& productId : productIds) {
    Position& p = invoice.Positions->emplace_back();
    p.ProductID = productId;
    p.ProductName = p.PosTitle = "Sample product";
    p.Qty = 1;
    p.Subtotal = 5.1;
    p.Total = 5.83;
  }
  return invoice;
}

}  // namespace possum::testing
