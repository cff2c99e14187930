/*
 * Keeps header fields in a plain vector searched from the front, so lookups and removals take
 * linear time. Names are stored as given; case is ignored only when comparing, and
 * canonicalHeaderName is a separate step for callers.
 */
#include "http/headers.h"

#include <algorithm>

namespace possum::http {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61); '@' and '[' become 0x60 and 0x7B, just
  // outside the range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  for (unsigned char c : name)
    if (!isTokenChar(c)) return out;
  bool startOfWord = true;
  for (char& c : out) {
    c = startOfWord ? upper(c) : lower(c);
    // A dash starts a new word: "x-REQUEST-id" becomes "X-Request-Id".
    startOfWord = (c == '-');
  }
  return out;
}

// The pointer leads into the vector, so a later set, add or remove may leave it dangling.
const std::string* Headers::find(std::string_view name) const {
  for (const auto& field : fields_)
    if (equalsIgnoreCase(field.first, name)) return &field.second;
  return nullptr;
}

void Headers::set(std::string name, std::string value) {
  // Must run before `name` is moved from. The new field goes to the end, not to the old one's
  // place.
  remove(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return equalsIgnoreCase(field.first, name); });
}

}  // namespace possum::http
