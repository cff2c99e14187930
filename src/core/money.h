// Exact amounts: money, quantities and rates as whole micro-units (millionths), the six
// decimals that the database keeps them with, so that sums and differences are exact, never
// made in binary fractions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace possum {

inline constexpr int64_t kMicrosPerUnit = 1'000'000;

// Every amount the shop stores (a price, a cost, a quantity, a total, tax, a discount, cash
// given or returned, a rate, a stock) lies below this many units in magnitude: a barcode typed
// into an amount is refused, not booked. Twelve digits before the point and six after fit in 64
// bits, and the sums of amounts kept and reported are made in 128 bits, so they are exact.
inline constexpr int64_t kAmountLimitUnits = 1'000'000'000'000;
inline constexpr int64_t kAmountLimitMicros = kAmountLimitUnits * kMicrosPerUnit;

// Whether an amount may be stored: finite and below kAmountLimitUnits in magnitude.
bool amountAllowed(double units);
bool amountAllowed(int64_t micros);

// A sum of amounts in micro-units: 128 bits hold the sum of more amounts below the limit than
// any shop will ever store.
using MicrosSum = __int128;

// An optional sign, digits, and an optional point followed by at most six digits ("16.08",
// "-2.500000", "3"), as the database keeps amounts and clients send them. nullopt for any other
// text (an exponent, more than six decimals, blanks) and for magnitudes beyond 64 bits.
std::optional<int64_t> parseMicros(std::string_view text);

// The shortest decimal text of an amount, which is also a JSON number: 16080000 gives "16.08",
// -2500000 "-2.5", 3000000 "3", 0 "0".
std::string formatMicros(int64_t micros);

// The same with exactly `decimals` digits after the point (0 to 6), rounded half away from
// zero: formatMicros(16085000, 2) gives "16.09".
std::string formatMicros(int64_t micros, int decimals);

// The same for a sum.
std::string formatMicros(MicrosSum micros);
std::string formatMicros(MicrosSum micros, int decimals);
// (A plain int, as a literal is, would fit either.)
inline std::string formatMicros(int micros) { return formatMicros(static_cast<int64_t>(micros)); }
inline std::string formatMicros(int micros, int decimals) {
  return formatMicros(static_cast<int64_t>(micros), decimals);
}

// The decimal digits of an integer text (an optional minus sign, digits, as PostgreSQL writes
// a numeric sum) as a sum; nullopt for any other text or one beyond 128 bits.
std::optional<MicrosSum> parseMicrosSum(std::string_view text);

// The shop's currency: its code ("EUR") and the decimals of its smallest coin (2 for cents, 0
// for a currency without a minor unit), from 0 to 6. Money the server works out itself, such
// as a refund's share of a line, is rounded to that coin.
inline constexpr std::string_view kDefaultCurrencyCode = "EUR";
inline constexpr int kDefaultCurrencyDecimals = 2;
struct Currency {
  std::string code{kDefaultCurrencyCode};
  int decimals = kDefaultCurrencyDecimals;
};

// Micro-units in the smallest coin of a currency with `decimals` decimals: 10000 for 2, 1 for
// 6 (and for anything beyond 6), 1000000 for 0 (and for anything below 0).
int64_t microsPerMinorUnit(int decimals);

}  // namespace possum
