// Writes the shop's records as compact JSON: no white space, no trailing line feed, every field
// under its key in declaration order, nested records as nested objects, an absent list as null
// and a present one (even empty) as an array. Stateless; safe on any number of threads.
#pragma once

#include <string>
#include <string_view>

#include "core/records.h"

namespace possum {

// The JSON text of a record, or why there is none. When `error` is set, `text` is empty: a
// record that cannot be written whole is not written at all.
struct EncodedJson {
  std::string text;
  std::string error;

  bool ok() const { return error.empty(); }
};

// The only data that cannot be written is a number field that is not finite (NaN or an
// infinity, which the stores can produce from odd decimal text in the database).
[[nodiscard]] EncodedJson encodeJson(const Stock& stock);
[[nodiscard]] EncodedJson encodeJson(const Invoices& invoices);
[[nodiscard]] EncodedJson encodeJson(const Taxes& taxes);
[[nodiscard]] EncodedJson encodeJson(const Discounts& discounts);
[[nodiscard]] EncodedJson encodeJson(const Statistic& statistic);

// Appends the shortest text that reads back as exactly `value`: plain decimals for 0 and for
// magnitudes from 1e-6 up to (not including) 1e21, integral values without a decimal point
// (100, 2.99, 0.000001); exponent form outside that range (1e-7, 1.5e-9, 1e+21). Negative zero
// is -0. Returns false, appending nothing, for NaN and the infinities.
[[nodiscard]] bool appendJsonNumber(std::string& out, double value);

// Appends `text` as a quoted JSON string. Besides the escapes JSON demands (quote, backslash,
// control characters), <, > and & are escaped so the text is safe inside HTML, U+2028 and
// U+2029 so it is safe inside JavaScript, and each byte that is not part of valid UTF-8 is
// written as \ufffd. Everything else, 0x7F and non-ASCII included, passes through unchanged.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace possum
