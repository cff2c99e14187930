#include "core/json_writer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/record_fields.h"
#include "core/utf8.h"

namespace possum {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

struct Encoder {
  std::string out;
  std::string error;           // the first value that could not be written
  std::string_view key = "";  // the member being written, for the error text
};

// All overloads are declared before the templates that call them: the scalar ones are not found
// by argument-dependent lookup.
void encodeValue(Encoder& e, int64_t value);
void encodeValue(Encoder& e, double value);
void encodeValue(Encoder& e, const std::string& value);
template <typename T>
void encodeValue(Encoder& e, const std::optional<std::vector<T>>& list);
template <JsonRecord R>
void encodeValue(Encoder& e, const R& record);

void encodeValue(Encoder& e, int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  e.out.append(buffer, result.ptr);
}

void encodeValue(Encoder& e, double value) {
  if (appendJsonNumber(e.out, value) || !e.error.empty()) return;
  char buffer[16];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  e.error = "encode JSON: member \"" + std::string(e.key) + "\" holds " +
            std::string(buffer, result.ptr) + ", which has no JSON form";
}

void encodeValue(Encoder& e, const std::string& value) { appendJsonString(e.out, value); }

template <typename T>
void encodeValue(Encoder& e, const std::optional<std::vector<T>>& list) {
  if (!list) {
    e.out += "null";
    return;
  }
  e.out += '[';
  bool first = true;
  for (const T& element : *list) {
    if (!first) e.out += ',';
    first = false;
    encodeValue(e, element);
  }
  e.out += ']';
}

template <JsonRecord R>
void encodeValue(Encoder& e, const R& record) {
  e.out += '{';
  bool first = true;
  forEachField(record, [&](std::string_view key, const auto& field) {
    if (!first) e.out += ',';
    first = false;
    // Our keys are plain ASCII letters: nothing in them needs escaping.
    e.out += '"';
    e.out += key;
    e.out += "\":";
    e.key = key;
    encodeValue(e, field);
  });
  e.out += '}';
}

// Room for a typical listing, so a page is written into one allocation instead of a dozen.
template <typename R>
std::size_t estimatedSize(const R& record) {
  constexpr std::size_t kPerElement = 320;
  if constexpr (requires { record.Products; }) {
    return 64 + (record.Products ? record.Products->size() * kPerElement : 0);
  } else if constexpr (requires { record.Invoices; }) {
    return 64 + (record.Invoices ? record.Invoices->size() * kPerElement : 0);
  } else {
    return 256;
  }
}

template <JsonRecord R>
EncodedJson encodeRecord(const R& record) {
  Encoder e;
  e.out.reserve(estimatedSize(record));
  encodeValue(e, record);
  if (!e.error.empty()) return {std::string(), std::move(e.error)};
  return {std::move(e.out), std::string()};
}

// Bytes that are escaped, or that begin a sequence which must be checked for validity.
bool needsCare(unsigned char byte) {
  return byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\' || byte == '<' ||
         byte == '>' || byte == '&';
}

// Amounts as the stores keep them, with at most six decimals, written from their count of
// millionths. False, appending nothing, when the value has no such exact form.
bool appendMillionths(std::string& out, double value) {
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-6 && magnitude < 1e9)) return false;
  // The nearest count of millionths is the value's when dividing it back gives the value: the
  // division rounds exactly as reading the decimal text does. Its text has at most 15 digits,
  // and no other decimal of that few digits reads as the same double, so it is the shortest.
  const auto millionths = static_cast<uint64_t>(magnitude * 1e6 + 0.5);
  if (static_cast<double>(millionths) / 1e6 != magnitude) return false;
  char text[24];
  char* const end = text + sizeof text;
  char* p = end;
  uint64_t fraction = millionths % 1'000'000;
  uint64_t whole = millionths / 1'000'000;
  if (fraction != 0) {
    int digits = 6;
    for (; fraction % 10 == 0; fraction /= 10) --digits;
    for (; digits > 0; --digits, fraction /= 10) *--p = static_cast<char>('0' + fraction % 10);
    *--p = '.';
  }
  do {
    *--p = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (value < 0) *--p = '-';
  out.append(p, end);
  return true;
}

// How far from `i` the bytes can be copied as they are.
std::size_t endOfPlainRun(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: as signed bytes, the control characters and every byte from 0x80
  // up are those below 0x20.
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i ampersand = _mm_set1_epi8('&');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    __m128i care = _mm_or_si128(_mm_cmplt_epi8(chunk, below), _mm_cmpeq_epi8(chunk, quote));
    care = _mm_or_si128(care, _mm_cmpeq_epi8(chunk, backslash));
    care = _mm_or_si128(care, _mm_cmpeq_epi8(chunk, less));
    care = _mm_or_si128(care, _mm_cmpeq_epi8(chunk, greater));
    care = _mm_or_si128(care, _mm_cmpeq_epi8(chunk, ampersand));
    if (const int mask = _mm_movemask_epi8(care); mask != 0)
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  while (i < text.size() && !needsCare(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

void appendUnicodeEscape(std::string& out, unsigned codeUnit) {
  out += "\\u";
  out += kHexDigits[(codeUnit >> 12) & 0xF];
  out += kHexDigits[(codeUnit >> 8) & 0xF];
  out += kHexDigits[(codeUnit >> 4) & 0xF];
  out += kHexDigits[codeUnit & 0xF];
}

}  // namespace

EncodedJson encodeJson(const Stock& stock) { return encodeRecord(stock); }
EncodedJson encodeJson(const Invoices& invoices) { return encodeRecord(invoices); }
EncodedJson encodeJson(const Taxes& taxes) { return encodeRecord(taxes); }
EncodedJson encodeJson(const Discounts& discounts) { return encodeRecord(discounts); }
EncodedJson encodeJson(const Statistic& statistic) { return encodeRecord(statistic); }

bool appendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) return false;

  // Whole numbers of everyday size (stock counts, ids, round prices) are written as integers:
  // the most common case and the cheapest.
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    if (value == 0 && std::signbit(value)) {
      out += "-0";
      return true;
    }
    char whole[24];
    auto written = std::to_chars(whole, whole + sizeof whole, static_cast<int64_t>(value));
    out.append(whole, written.ptr);
    return true;
  }

  if (appendMillionths(out, value)) return true;

  // The shortest round-trip digits come from the scientific form "[-]d[.ddd]e±XX"; the plain
  // form is then laid out from those digits. (The library's own fixed form would print large
  // values with all their exact digits, 123456789012345683968 instead of 123456789012345680000.)
  char sci[40];
  auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(result.ptr - sci));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t e = text.find('e');
  char digitBuffer[24];
  std::size_t digitCount = 0;
  for (char c : text.substr(0, e))
    if (c != '.') digitBuffer[digitCount++] = c;
  const std::string_view digits(digitBuffer, digitCount);
  std::string_view exponentText = text.substr(e + 1);
  const bool negativeExponent = exponentText.front() == '-';
  exponentText.remove_prefix(1);  // the sign
  int exponent = 0;
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  if (negativeExponent) exponent = -exponent;

  if (negative) out += '-';
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= integerDigits) {
        out += digits;
        out.append(integerDigits - digits.size(), '0');
      } else {
        out += digits.substr(0, integerDigits);
        out += '.';
        out += digits.substr(integerDigits);
      }
    }
    return true;
  }

  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += negativeExponent ? "e-" : "e+";
  out += exponentText.substr(exponentText.find_first_not_of('0') == std::string_view::npos
                                 ? exponentText.size() - 1
                                 : exponentText.find_first_not_of('0'));
  return true;
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t runStart = i;
    i = endOfPlainRun(text, i);
    out.append(text, runStart, i - runStart);
    if (i == text.size()) break;

    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = utf8SequenceLength(text.substr(i));
      if (length == 0) {
        out += "\\ufffd";
        ++i;
        continue;
      }
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9: they end a line in JavaScript source.
      if (length == 3 && byte == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
        appendUnicodeEscape(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      } else {
        out.append(text, i, length);
      }
      i += length;
      continue;
    }
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<':
      case '>':
      case '&': appendUnicodeEscape(out, byte); break;
      default: appendUnicodeEscape(out, byte);  // the other control characters
    }
    ++i;
  }
  out += '"';
}

}  // namespace possum
