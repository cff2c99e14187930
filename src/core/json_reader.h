// Reads a request body as one of the shop's list wrappers.
//
// The body must be exactly one JSON value, with only blanks, tabs, line feeds and carriage
// returns around it. The literal null is accepted and leaves the wrapper as it was; any other
// value must be an object. Members are matched to fields by key: an exact match wins, otherwise
// a match without regard to letter case ("costPrice" fills a product's "costprice"); members
// that match no field are checked for syntax and skipped. A later member of the same key
// replaces an earlier one. A null member leaves a text, number or record field as it is and
// makes a list absent.
//
// Each field takes one JSON kind only: text a string, an integer a number without fraction or
// exponent that fits 64 bits, a number any number within a double's range (the nearest double
// is taken; one too small to represent reads as zero), a record an object, a list an array of
// objects. Anything else fails the whole decode. Invalid UTF-8 and lone surrogate escapes in a
// string become U+FFFD.
//
// A body may hold at most kMaxBatchRecords records in its lists (products, rates, invoices and
// positions together); one more fails the decode as over budget, before the memory and the
// database work of millions of near-empty records ("{}," takes three bytes) are spent.
//
// On failure the wrapper may be partly filled; callers must use none of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/records.h"

namespace possum {

// Generous for any real shop: 100,000 products with every field filled come to about 30 MiB
// of JSON, about the largest body allowed by default; a day's sales of a busy shop are a few
// thousand invoices of a few positions each. At the most, decoded records take about
// 50 MiB, and the separate commits of a stock batch a few minutes.
inline constexpr std::size_t kMaxBatchRecords = 100'000;

// Whether a body decoded, and if not, where and why (for logs and tests; clients never see it).
struct DecodeStatus {
  bool ok = true;
  std::size_t offset = 0;  // the byte at which the fault was found
  std::string error;
  bool overBudget = false;  // the lists hold more than kMaxBatchRecords records

  explicit operator bool() const { return ok; }
};

[[nodiscard]] DecodeStatus decodeJson(std::string_view body, Stock& out);
[[nodiscard]] DecodeStatus decodeJson(std::string_view body, Invoices& out);
[[nodiscard]] DecodeStatus decodeJson(std::string_view body, Taxes& out);
[[nodiscard]] DecodeStatus decodeJson(std::string_view body, Discounts& out);

// Whether a member key fills the field of `fieldKey` when no field has exactly that key:
// equality without regard to letter case. Besides ASCII letters this folds the two non-ASCII
// characters whose case partners are ASCII: the Kelvin sign (as k) and the long s (as s).
bool keysMatchIgnoringCase(std::string_view key, std::string_view fieldKey);

}  // namespace possum
