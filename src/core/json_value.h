// Any JSON value, read whole: for bodies whose shape is not one of the shop's records, such as
// the named fields of a change or the lines of a refund. The reading is strict: exactly one
// value with only blanks around it (RFC 8259), valid UTF-8, no repeated key within an object and
// at most kMaxJsonDepth arrays and objects inside each other. A number keeps the text it was
// sent as, so that an amount can be read exactly, in cents or micro-units, never through a
// binary fraction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace possum {

inline constexpr std::size_t kMaxJsonDepth = 64;

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a string's value, or a number as it was written
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in the order sent

  bool isNull() const { return kind == Kind::kNull; }
  bool isObject() const { return kind == Kind::kObject; }
  bool isArray() const { return kind == Kind::kArray; }
  bool isString() const { return kind == Kind::kString; }
  bool isNumber() const { return kind == Kind::kNumber; }
  bool isBool() const { return kind == Kind::kBool; }

  // The member of an object under `key`, or null when there is none (or this is no object).
  const JsonValue* find(std::string_view key) const;

  // A number without fraction or exponent that fits 64 bits.
  std::optional<int64_t> integer() const;
  // Any number, as the nearest double.
  std::optional<double> number() const;
};

struct JsonParseStatus {
  bool ok = true;
  std::size_t offset = 0;  // where the fault was found
  std::string error;

  explicit operator bool() const { return ok; }
};

[[nodiscard]] JsonParseStatus parseJson(std::string_view text, JsonValue& out);

// Builds compact JSON text, putting the commas in. Keys and strings are escaped as the shop's
// records are (json_writer.h).
class JsonBuilder {
 public:
  JsonBuilder& beginObject();
  JsonBuilder& endObject();
  JsonBuilder& beginArray();
  JsonBuilder& endArray();
  JsonBuilder& key(std::string_view name);
  JsonBuilder& string(std::string_view value);
  JsonBuilder& integer(int64_t value);
  JsonBuilder& boolean(bool value);
  JsonBuilder& null();
  // A number written as given: the caller vouches that `literal` is a JSON number.
  JsonBuilder& numberLiteral(std::string_view literal);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();

  std::string out_;
  std::vector<bool> first_;  // per open array or object: no element written yet
  bool afterKey_ = false;
};

}  // namespace possum
