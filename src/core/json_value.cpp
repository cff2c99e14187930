/*
 * Parses JSON text into a tree of JsonValue nodes, and separately writes JSON text piece by piece
 * through JsonBuilder. parseJson drives a recursive-descent parser whose functions share one
 * cursor and one status, so the first fault stops the descent and is what the caller gets. Numbers
 * stay in the tree as their source text and are converted only when integer() or number() asks.
 * The parser is strict: repeated keys, invalid UTF-8, lone surrogates and too deep nesting fail
 * the parse. JsonBuilder places the commas itself, but relies on its caller to make the calls in a
 * valid JSON order.
 */
#include "core/json_value.h"

#include <charconv>
#include <cmath>

#include "core/json_writer.h"
#include "core/utf8.h"

namespace possum {

// Scans the members in order. The pointer leads into this value's own members, so it must not be
// used after they change or go away.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind != Kind::kObject) return nullptr;
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::optional<int64_t> JsonValue::integer() const {
  // The spelling decides, not the value: 100 is an integer, while 1e2 and 100.0 give nullopt.
  if (kind != Kind::kNumber || text.find_first_of(".eE") != std::string::npos) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Covers a number past 64 bits, such as 9223372036854775808, and text that is not a number to
  // its very end.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> JsonValue::number() const {
  if (kind != Kind::kNumber) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return std::nullopt;
  // from_chars also accepts "inf" and "nan", which the parser never stores but a JsonValue filled
  // by other means could hold.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

namespace {

// Each reading function starts with the cursor on the first byte of its construct and, on success,
// leaves it just past the last. Neither cursor nor status is reset, so a Parser serves a single
// parse.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonParseStatus parse(JsonValue& out) {
    skipBlanks();
    if (!value(out, 0)) return status_;
    skipBlanks();
    if (pos_ != text_.size()) fail("text after the value");
    return status_;
  }

 private:
  bool fail(std::string why) {
    if (status_.ok) {
      status_.ok = false;
      status_.offset = pos_;
      status_.error = std::move(why);
    }
    return false;
  }

  void skipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail("unknown literal");
    pos_ += word.size();
    return true;
  }

  // `depth` counts the containers already open around this value; scalars do not add to it.
  bool value(JsonValue& out, std::size_t depth) {
    if (pos_ >= text_.size()) return fail("value expected");
    switch (text_[pos_]) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"':
        out.kind = JsonValue::Kind::kString;
        return string(out.text);
      case 't':
        out.kind = JsonValue::Kind::kBool;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = JsonValue::Kind::kBool;
        // `boolean` is not set here because `out` is a freshly made value at each call, from
        // parseJson, object() or array().
        return literal("false");
      case 'n':
        out.kind = JsonValue::Kind::kNull;
        return literal("null");
      // Any other byte lands here too; number() then finds no digit and reports "value expected".
      default:
        out.kind = JsonValue::Kind::kNumber;
        return number(out.text);
    }
  }

  bool object(JsonValue& out, std::size_t depth) {
    if (depth > kMaxJsonDepth) return fail("nested too deeply");
    out.kind = JsonValue::Kind::kObject;
    ++pos_;
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != '"') return fail("key expected");
      std::string key;
      if (!string(key)) return false;
      if (out.find(key) != nullptr) return fail("key \"" + key + "\" given twice");
      skipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != ':') return fail("':' expected");
      ++pos_;
      skipBlanks();
      out.members.emplace_back(std::move(key), JsonValue{});
      // The value is built in place. The reference stays good during the recursion, which adds
      // only to the new value's own members and items.
      if (!value(out.members.back().second, depth)) return false;
      skipBlanks();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        // Going round again demands another key, so a trailing comma as in {"a":1,} fails.
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return fail("',' or '}' expected");
    }
  }

  bool array(JsonValue& out, std::size_t depth) {
    if (depth > kMaxJsonDepth) return fail("nested too deeply");
    out.kind = JsonValue::Kind::kArray;
    ++pos_;
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipBlanks();
      out.items.emplace_back();
      if (!value(out.items.back(), depth)) return false;
      skipBlanks();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return fail("',' or ']' expected");
    }
  }

  // Shifts in four bits per digit: 20AC gives 0x2, 0x20, 0x20A, then 0x20AC.
  bool hex4(char32_t& unit) {
    if (pos_ + 4 > text_.size()) return fail("\\u needs four hexadecimal digits");
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return fail("\\u needs four hexadecimal digits");
      }
    }
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (pos_ >= text_.size()) return fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c != '\\') {
        // Steps over a whole sequence at once, so continuation bytes are never examined on their
        // own.
        std::size_t length = utf8SequenceLength(text_.substr(pos_));
        if (length == 0) return fail("invalid UTF-8");
        out.append(text_.substr(pos_, length));
        pos_ += length;
        continue;
      }
      if (++pos_ >= text_.size()) return fail("unterminated string");
      const char escape = text_[pos_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t unit = 0;
          if (!hex4(unit)) return false;
          // A low half may only come second, right after its high half, where the branch below
          // consumes it.
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone surrogate escape");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") return fail("lone surrogate escape");
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate escape");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, unit);
          break;
        }
        default:
          return fail("unknown escape");
      }
    }
  }

  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number(std::string& out) {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    // A leading zero stands alone: for 01 the number ends after 0, and the caller then rejects the
    // 1 as unexpected text.
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return fail("value expected");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return fail("digits expected after '.'");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return fail("digits expected in the exponent");
    }
    // Keeping the literal lets integer() read large values exactly, without a detour through a
    // double.
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  JsonParseStatus status_;
};

}  // namespace

// Clears `out` first, so nothing from an earlier use mixes in. After a failure it may hold the
// part read so far.
JsonParseStatus parseJson(std::string_view text, JsonValue& out) {
  out = JsonValue{};
  return Parser(text).parse(out);
}

// Writes the comma due before a key or value. `first_` holds a flag per open container, true until
// something is written in it; a value right after its key takes no comma. For {"a":1,"b":2}, key a
// clears the flag, 1 clears `afterKey_`, and key b gets the comma.
void JsonBuilder::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonBuilder& JsonBuilder::beginObject() {
  beforeValue();
  out_ += '{';
  // Pushed only after beforeValue(), which must see the flag of the enclosing container.
  first_.push_back(true);
  return *this;
}

// Needs a matching beginObject() still open, since it pops that call's flag unchecked.
JsonBuilder& JsonBuilder::endObject() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonBuilder& JsonBuilder::beginArray() {
  beforeValue();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonBuilder& JsonBuilder::endArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

// Must be followed by exactly one value, which may be a whole object or array.
JsonBuilder& JsonBuilder::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

JsonBuilder& JsonBuilder::string(std::string_view value) {
  beforeValue();
  appendJsonString(out_, value);
  return *this;
}

JsonBuilder& JsonBuilder::integer(int64_t value) {
  beforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonBuilder& JsonBuilder::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonBuilder& JsonBuilder::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

// Copies the literal unchecked, so it must already be a valid JSON number, such as the text of a
// parsed one.
JsonBuilder& JsonBuilder::numberLiteral(std::string_view literal) {
  beforeValue();
  out_ += literal;
  return *this;
}

}  // namespace possum
