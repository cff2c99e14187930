#include "http/byte_ranges.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "http/headers.h"

namespace possum::http {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<uint64_t> parseCount(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

RangeRequest malformed() { return {RangeRequest::Kind::kMalformed, {}}; }

// Whether the set holds more than kMaxRanges ranges as the client wrote them: empty elements
// are no ranges, while ranges past the end, overlapping or malformed ones count, so that the
// answer does not depend on the file, and no part of an ignored field is parsed.
bool overTheCap(std::string_view set) {
  size_t count = 0;
  while (true) {
    size_t comma = set.find(',');
    if (!trim(set.substr(0, comma)).empty() && ++count > kMaxRanges) return true;
    if (comma == std::string_view::npos) return false;
    set.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string ByteRange::contentRange(uint64_t size) const {
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
         std::to_string(size);
}

RangeRequest parseRange(std::string_view field, uint64_t size) {
  RangeRequest result;
  if (field.empty()) return result;
  size_t equals = field.find('=');
  // Ranges in a unit other than bytes cannot be served; such a field is ignored.
  if (equals == std::string_view::npos || !equalsIgnoreCase(trim(field.substr(0, equals)), "bytes"))
    return result;

  std::string_view set = field.substr(equals + 1);
  if (overTheCap(set)) return result;

  bool someBeyondTheEnd = false;
  uint64_t total = 0;
  while (true) {
    size_t comma = set.find(',');
    std::string_view spec = trim(set.substr(0, comma));
    if (!spec.empty()) {
      size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return malformed();
      std::string_view first = trim(spec.substr(0, dash));
      std::string_view last = trim(spec.substr(dash + 1));
      ByteRange range;
      if (first.empty()) {
        // The final `last` bytes.
        std::optional<uint64_t> suffix = parseCount(last);
        if (!suffix) return malformed();
        if (*suffix == 0 || size == 0) {
          someBeyondTheEnd = true;
        } else {
          range.length = std::min(*suffix, size);
          range.start = size - range.length;
        }
      } else {
        std::optional<uint64_t> start = parseCount(first);
        if (!start) return malformed();
        std::optional<uint64_t> end;
        if (!last.empty()) {
          end = parseCount(last);
          if (!end || *end < *start) return malformed();
        }
        if (*start >= size) {
          someBeyondTheEnd = true;
        } else {
          range.start = *start;
          uint64_t stop = end ? std::min(*end, size - 1) : size - 1;
          range.length = stop - *start + 1;
        }
      }
      if (range.length > 0) {
        result.ranges.push_back(range);
        // Each length is at most `size`, so stopping to add once past it cannot overflow.
        if (total <= size) total += range.length;
      }
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }

  if (result.ranges.empty()) {
    result.kind = someBeyondTheEnd ? RangeRequest::Kind::kNoOverlap : RangeRequest::Kind::kWhole;
    return result;
  }
  if (total > size) {
    result.ranges.clear();
    return result;
  }
  result.kind = RangeRequest::Kind::kRanges;
  return result;
}

}  // namespace possum::http
