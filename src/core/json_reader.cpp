#include "core/json_reader.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "core/record_fields.h"
#include "core/utf8.h"

namespace possum {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsNumber(char c) { return c == '-' || isDigit(c); }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The JSON kind a value has, told from its first byte; nullptr when no value starts there.
const char* kindAt(char c) {
  switch (c) {
    case '"': return "a string";
    case '{': return "an object";
    case '[': return "an array";
    case 't':
    case 'f': return "a boolean";
    case 'n': return "null";
    default: return startsNumber(c) ? "a number" : nullptr;
  }
}

// Whether a number that the library reports as out of range is too large (rather than too
// small) for a double: true when its first significant digit stands at 10^0 or above.
// `token` has already passed the JSON number grammar and is not zero.
bool numberOverflows(std::string_view token) {
  std::size_t i = token[0] == '-' ? 1 : 0;
  const std::size_t intStart = i;
  while (i < token.size() && isDigit(token[i])) ++i;
  const std::string_view integerPart = token.substr(intStart, i - intStart);
  std::string_view fraction;
  if (i < token.size() && token[i] == '.') {
    const std::size_t fracStart = ++i;
    while (i < token.size() && isDigit(token[i])) ++i;
    fraction = token.substr(fracStart, i - fracStart);
  }
  int64_t exponent = 0;
  if (i < token.size()) {  // 'e' or 'E'
    ++i;
    const bool negative = token[i] == '-';
    if (token[i] == '-' || token[i] == '+') ++i;
    // Saturate: beyond this every digit count a body can hold is dwarfed.
    for (; i < token.size(); ++i) {
      if (exponent < 1'000'000'000'000) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // JSON allows no leading zeros, so an integer part other than "0" starts with its first
  // significant digit.
  if (integerPart != "0") return static_cast<int64_t>(integerPart.size()) - 1 + exponent >= 0;
  const std::size_t firstSignificant = fraction.find_first_not_of('0');
  if (firstSignificant == std::string_view::npos) return false;
  return -static_cast<int64_t>(firstSignificant) - 1 + exponent >= 0;
}

// A cursor over the body that remembers the first fault it was told about.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  const DecodeStatus& status() const { return status_; }

  // Records the fault (the first one only) and returns false, so call sites can
  // `return r.fail(...)`.
  bool fail(std::string why) {
    if (status_.ok) status_ = {false, pos_, std::move(why)};
    return false;
  }

  // Counts one more record of a list; false, and the decode fails as over budget, past
  // kMaxBatchRecords.
  bool countRecord() {
    if (++records_ <= kMaxBatchRecords) return true;
    fail("more than " + std::to_string(kMaxBatchRecords) + " records");
    status_.overBudget = true;
    return false;
  }

  bool failKind(const char* expected, std::string_view key) {
    const char* found = kindAt(peek());
    if (found == nullptr) return fail("expected a JSON value");
    return fail("member \"" + std::string(key) + "\" needs " + expected + ", not " + found);
  }

  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }

  void skipSpace() {
    while (!atEnd()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool consume(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  bool readLiteral(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail("invalid literal");
    pos_ += word.size();
    return true;
  }

  // Reads a string whose opening quote is at the cursor, decoding its escapes into `out`.
  bool readString(std::string& out) {
    out.clear();
    ++pos_;
    while (true) {
      const std::size_t runStart = pos_;
      while (!atEnd()) {
        const auto byte = static_cast<unsigned char>(text_[pos_]);
        if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') break;
        ++pos_;
      }
      out.append(text_, runStart, pos_ - runStart);
      if (atEnd()) return fail("unterminated string");
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"') {
        ++pos_;
        return true;
      }
      if (byte == '\\') {
        if (!readEscape(out)) return false;
      } else if (byte < 0x20) {
        return fail("control character in string");
      } else {
        const std::size_t length = utf8SequenceLength(text_.substr(pos_));
        if (length == 0) {
          out += kReplacementCharacter;
          ++pos_;
        } else {
          out.append(text_, pos_, length);
          pos_ += length;
        }
      }
    }
  }

  // Reads a number at the cursor by the JSON grammar; `integral` tells whether it had neither
  // fraction nor exponent.
  bool readNumber(std::string_view& token, bool& integral) {
    const std::size_t start = pos_;
    consume('-');
    if (!consume('0')) {
      if (!isDigit(peek())) return fail("invalid number");
      skipDigits();
    }
    integral = true;
    if (consume('.')) {
      integral = false;
      if (!isDigit(peek())) return fail("invalid number: no digit after the decimal point");
      skipDigits();
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      integral = false;
      if (!consume('+')) consume('-');
      if (!isDigit(peek())) return fail("invalid number: no digit in the exponent");
      skipDigits();
    }
    token = text_.substr(start, pos_ - start);
    return true;
  }

  // Checks the syntax of the value at the cursor and moves past it. Iterative, so nesting depth
  // is bounded by the body size rather than by the thread's stack.
  bool skipValue() {
    std::vector<char> open;  // the closing bracket each open container waits for
    while (true) {
      skipSpace();
      const char c = peek();
      if (c == '{' || c == '[') {
        ++pos_;
        skipSpace();
        const char close = c == '{' ? '}' : ']';
        if (!consume(close)) {
          open.push_back(close);
          if (close == '}' && !skipMemberName()) return false;
          continue;  // to the first element's value
        }
      } else if (c == '"') {
        if (!readString(scratch_)) return false;
      } else if (c == 't') {
        if (!readLiteral("true")) return false;
      } else if (c == 'f') {
        if (!readLiteral("false")) return false;
      } else if (c == 'n') {
        if (!readLiteral("null")) return false;
      } else if (startsNumber(c)) {
        std::string_view token;
        bool integral;
        if (!readNumber(token, integral)) return false;
      } else {
        return fail("expected a JSON value");
      }
      // A value is complete: close every container that ends here, then go on after a comma.
      while (true) {
        if (open.empty()) return true;
        skipSpace();
        if (consume(',')) {
          if (open.back() == '}' && !skipMemberName()) return false;
          break;
        }
        if (!consume(open.back())) return fail("expected ',' or a closing bracket");
        open.pop_back();
      }
    }
  }

 private:
  void skipDigits() {
    while (isDigit(peek())) ++pos_;
  }

  bool skipMemberName() {
    skipSpace();
    if (peek() != '"') return fail("expected a member name");
    if (!readString(scratch_)) return false;
    skipSpace();
    if (!consume(':')) return fail("expected ':' after a member name");
    return true;
  }

  bool readHex4(unsigned& value) {
    if (text_.size() - pos_ < 4) return fail("invalid \\u escape");
    value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int digit = hexValue(text_[pos_ + i]);
      if (digit < 0) return fail("invalid \\u escape");
      value = value * 16 + static_cast<unsigned>(digit);
    }
    pos_ += 4;
    return true;
  }

  // The cursor is on the backslash.
  bool readEscape(std::string& out) {
    ++pos_;
    if (atEnd()) return fail("unterminated string");
    const char c = text_[pos_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: --pos_; return fail("invalid escape in string");
    }
    unsigned unit;
    if (!readHex4(unit)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate counts only when a low one follows at once; otherwise it stands alone,
      // and whatever follows is read on its own.
      if (text_.substr(pos_, 2) == "\\u" && text_.size() - pos_ >= 6) {
        unsigned low = 0;
        bool allHex = true;
        for (std::size_t i = 2; i < 6; ++i) {
          const int digit = hexValue(text_[pos_ + i]);
          allHex = allHex && digit >= 0;
          low = low * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
        }
        if (allHex && low >= 0xDC00 && low <= 0xDFFF) {
          pos_ += 6;
          appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          return true;
        }
      }
      out += kReplacementCharacter;
      return true;
    }
    appendUtf8(out, unit);  // a lone low surrogate comes out as U+FFFD
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  DecodeStatus status_;
  std::size_t records_ = 0;  // list elements read so far
  std::string scratch_;  // strings that are checked but not kept
};

// Each overload reads the value at the cursor into one field. `key` names the member, for the
// error text. Declared up front: the scalar overloads are not found by argument-dependent lookup.
bool readValue(Reader& r, std::string& field, std::string_view key);
bool readValue(Reader& r, int64_t& field, std::string_view key);
bool readValue(Reader& r, double& field, std::string_view key);
template <typename T>
bool readValue(Reader& r, std::optional<std::vector<T>>& list, std::string_view key);
template <JsonRecord R>
bool readValue(Reader& r, R& record, std::string_view key);
template <JsonRecord R>
bool readMembers(Reader& r, R& record);

bool readValue(Reader& r, std::string& field, std::string_view key) {
  if (r.peek() == 'n') return r.readLiteral("null");
  if (r.peek() != '"') return r.failKind("a string", key);
  return r.readString(field);
}

bool readValue(Reader& r, int64_t& field, std::string_view key) {
  if (r.peek() == 'n') return r.readLiteral("null");
  if (!startsNumber(r.peek())) return r.failKind("an integer", key);
  std::string_view token;
  bool integral;
  if (!r.readNumber(token, integral)) return false;
  if (!integral) {
    return r.fail("member \"" + std::string(key) + "\" needs an integer, not " + std::string(token));
  }
  int64_t value = 0;
  auto result = std::from_chars(token.data(), token.data() + token.size(), value);
  if (result.ec != std::errc()) {
    return r.fail("member \"" + std::string(key) + "\": " + std::string(token) +
                  " does not fit a 64-bit integer");
  }
  field = value;
  return true;
}

bool readValue(Reader& r, double& field, std::string_view key) {
  if (r.peek() == 'n') return r.readLiteral("null");
  if (!startsNumber(r.peek())) return r.failKind("a number", key);
  std::string_view token;
  bool integral;
  if (!r.readNumber(token, integral)) return false;
  double value = 0;
  auto result = std::from_chars(token.data(), token.data() + token.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    if (numberOverflows(token)) {
      return r.fail("member \"" + std::string(key) + "\": " + std::string(token) +
                    " is too large for a double");
    }
    value = token[0] == '-' ? -0.0 : 0.0;  // the nearest double to a vanishingly small number
  } else if (result.ec != std::errc()) {
    return r.fail("invalid number");
  }
  field = value;
  return true;
}

template <typename T>
bool readValue(Reader& r, std::optional<std::vector<T>>& list, std::string_view key) {
  if (r.peek() == 'n') {
    list.reset();
    return r.readLiteral("null");
  }
  if (!r.consume('[')) return r.failKind("an array", key);
  list.emplace();  // a later member of the same key replaces the earlier list whole
  r.skipSpace();
  if (r.consume(']')) return true;
  while (true) {
    r.skipSpace();
    if (r.peek() != '{') return r.failKind("objects as array elements", key);
    if (!r.countRecord()) return false;
    if (!readMembers(r, list->emplace_back())) return false;
    r.skipSpace();
    if (r.consume(',')) continue;
    if (r.consume(']')) return true;
    return r.fail("expected ',' or ']' in an array");
  }
}

template <JsonRecord R>
bool readValue(Reader& r, R& record, std::string_view key) {
  if (r.peek() == 'n') return r.readLiteral("null");
  if (r.peek() != '{') return r.failKind("an object", key);
  record = R{};  // a later member of the same key replaces the earlier record whole
  return readMembers(r, record);
}

// Reads the value at the cursor into the field that `key` names, or checks and skips it.
template <JsonRecord R>
bool readMember(Reader& r, R& record, std::string_view key) {
  int exact = -1, folded = -1, index = 0;
  forEachField(record, [&](std::string_view fieldKey, auto&) {
    if (exact < 0 && fieldKey == key) exact = index;
    if (folded < 0 && keysMatchIgnoringCase(key, fieldKey)) folded = index;
    ++index;
  });
  const int target = exact >= 0 ? exact : folded;
  if (target < 0) return r.skipValue();
  bool ok = true;
  index = 0;
  forEachField(record, [&](std::string_view fieldKey, auto& field) {
    if (index++ == target) ok = readValue(r, field, fieldKey);
  });
  return ok;
}

// Reads an object whose opening brace is at the cursor, member by member, into `record`.
template <JsonRecord R>
bool readMembers(Reader& r, R& record) {
  r.consume('{');
  r.skipSpace();
  if (r.consume('}')) return true;
  std::string key;
  while (true) {
    r.skipSpace();
    if (r.peek() != '"') return r.fail("expected a member name");
    if (!r.readString(key)) return false;
    r.skipSpace();
    if (!r.consume(':')) return r.fail("expected ':' after a member name");
    r.skipSpace();
    if (!readMember(r, record, key)) return false;
    r.skipSpace();
    if (r.consume(',')) continue;
    if (r.consume('}')) return true;
    return r.fail("expected ',' or '}' in an object");
  }
}

template <JsonRecord R>
DecodeStatus decodeWrapper(std::string_view body, R& out) {
  Reader r(body);
  r.skipSpace();
  bool ok;
  if (r.atEnd()) {
    ok = r.fail("empty body");
  } else if (r.peek() == 'n') {
    ok = r.readLiteral("null");
  } else if (r.peek() == '{') {
    ok = readMembers(r, out);
  } else if (const char* kind = kindAt(r.peek())) {
    ok = r.fail(std::string("the body must be an object, not ") + kind);
  } else {
    ok = r.fail("expected a JSON value");
  }
  if (ok) {
    r.skipSpace();
    if (!r.atEnd()) r.fail("text after the JSON value");
  }
  return r.status();
}

}  // namespace

DecodeStatus decodeJson(std::string_view body, Stock& out) { return decodeWrapper(body, out); }
DecodeStatus decodeJson(std::string_view body, Invoices& out) { return decodeWrapper(body, out); }
DecodeStatus decodeJson(std::string_view body, Taxes& out) { return decodeWrapper(body, out); }
DecodeStatus decodeJson(std::string_view body, Discounts& out) {
  return decodeWrapper(body, out);
}

bool keysMatchIgnoringCase(std::string_view key, std::string_view fieldKey) {
  constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A, folds to k
  constexpr std::string_view kLongS = "\xC5\xBF";           // U+017F, folds to s
  std::size_t i = 0, j = 0;
  while (i < key.size() && j < fieldKey.size()) {
    const char want = asciiLower(fieldKey[j]);
    if (static_cast<unsigned char>(key[i]) < 0x80) {
      if (asciiLower(key[i]) != want) return false;
      ++i;
    } else if (want == 'k' && key.substr(i, kKelvinSign.size()) == kKelvinSign) {
      i += kKelvinSign.size();
    } else if (want == 's' && key.substr(i, kLongS.size()) == kLongS) {
      i += kLongS.size();
    } else {
      return false;
    }
    ++j;
  }
  return i == key.size() && j == fieldKey.size();
}

}  // namespace possum
