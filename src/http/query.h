// Reading values out of a request: form-encoded query parameters, the last path segment, and
// strict decimal integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace possum::http {

// Pairs in query order. Pairs are split on "&" and ";", name from value on the first "=";
// "+" is a blank and percent escapes are decoded; a pair with a bad escape is left out.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery);

// The first value of `name` (compared exactly), or empty text when it is absent.
std::string firstQueryValue(std::string_view rawQuery, std::string_view name);

// Percent-decodes `text`; with `plusIsBlank` (form encoding) a "+" becomes a blank, otherwise it
// stays. nullopt for a "%" not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank = false);

// The text after the last "/" once trailing slashes are dropped: "/tax/7/" gives "7",
// "/invoice" gives "invoice".
std::string lastPathSegment(std::string_view path);

struct ParsedInt {
  enum Kind { kOk, kInvalid, kOverflow } kind = kInvalid;
  int64_t value = 0;  // for kOverflow: the largest or smallest 64-bit value, by sign
};

// An optional "+" or "-" and one or more decimal digits, nothing else.
ParsedInt parseInt64(std::string_view text);

}  // namespace possum::http
