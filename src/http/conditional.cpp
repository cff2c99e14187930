/*
 * Decides from a request's conditional fields whether to answer normally, with 304 or with 412,
 * and whether a range may be served. One helper per field reduces it to a Condition, and
 * evaluateConditions combines these in a fixed order where the first decisive result ends the
 * evaluation. The helpers only read the headers and keep no state.
 */
#include "http/conditional.h"

#include <optional>

#include "http/http_date.h"

namespace possum::http {
namespace {

// Whether a field's condition holds. kAbsent also stands for a field that is to be ignored, such
// as one with an unparseable date, so callers treat both alike.
enum class Condition { kAbsent, kTrue, kFalse };

bool isGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

// The value of a field that is present and not empty.
std::optional<std::string_view> fieldValue(const Headers& headers, std::string_view name) {
  const std::string* value = headers.find(name);
  if (value == nullptr || value->empty()) return std::nullopt;
  return std::string_view(*value);
}

// Length of the entity tag at the start of `text` (W/"x" or "x"), 0 when there is none.
size_t entityTagLength(std::string_view text) {
  size_t at = text.starts_with("W/") ? 2 : 0;
  if (at >= text.size() || text[at] != '"') return 0;
  for (size_t i = at + 1; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1;
    // A blank or control character inside the quotes makes the tag unreadable. Returning 0 is
    // unambiguous, as the shortest tag, an empty pair of quotes, has length 2.
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return 0;
  }
  return 0;
}

// Whether a list of entity tags holds "*" (before anything unreadable). Our resources carry no
// entity tag, so no listed tag can name them.
bool listHoldsAsterisk(std::string_view list) {
  while (true) {
    while (!list.empty() && (list.front() == ' ' || list.front() == '\t' || list.front() == ','))
      list.remove_prefix(1);
    if (list.empty()) return false;
    if (list.front() == '*') return true;
    size_t length = entityTagLength(list);
    // Without a readable tag there is no telling where the next element starts, so the search ends
    // here; this also guarantees that each round shortens the list.
    if (length == 0) return false;
    list.remove_prefix(length);
  }
}

Condition ifMatch(const Headers& headers) {
  auto value = fieldValue(headers, "If-Match");
  if (!value) return Condition::kAbsent;
  return listHoldsAsterisk(*value) ? Condition::kTrue : Condition::kFalse;
}

Condition ifUnmodifiedSince(const Headers& headers, std::time_t modified) {
  auto value = fieldValue(headers, "If-Unmodified-Since");
  if (!value || modified == 0) return Condition::kAbsent;
  std::optional<std::time_t> date = parseHttpDate(*value);
  if (!date) return Condition::kAbsent;
  return modified <= *date ? Condition::kTrue : Condition::kFalse;
}

Condition ifNoneMatch(const Headers& headers) {
  auto value = fieldValue(headers, "If-None-Match");
  if (!value) return Condition::kAbsent;
  // The condition asks for no match, so "*" makes it false and a list of tags makes it true.
  return listHoldsAsterisk(*value) ? Condition::kFalse : Condition::kTrue;
}

Condition ifModifiedSince(std::string_view method, const Headers& headers, std::time_t modified) {
  if (!isGetOrHead(method)) return Condition::kAbsent;
  auto value = fieldValue(headers, "If-Modified-Since");
  if (!value || modified == 0) return Condition::kAbsent;
  std::optional<std::time_t> date = parseHttpDate(*value);
  if (!date) return Condition::kAbsent;
  // Equal times count as unmodified: with `modified` 1000, a date of 1000 gives kFalse and so a
  // 304, while 999 gives kTrue.
  return modified <= *date ? Condition::kFalse : Condition::kTrue;
}

Condition ifRange(std::string_view method, const Headers& headers, std::time_t modified) {
  if (!isGetOrHead(method)) return Condition::kAbsent;
  auto value = fieldValue(headers, "If-Range");
  if (!value) return Condition::kAbsent;
  // An entity tag cannot match: we never sent one.
  if (entityTagLength(*value) > 0 || modified == 0) return Condition::kFalse;
  std::optional<std::time_t> date = parseHttpDate(*value);
  // Unlike the other date conditions, this one needs the exact time, and an unparseable date makes
  // it false instead of absent, so the range is refused.
  return date && *date == modified ? Condition::kTrue : Condition::kFalse;
}

}  // namespace

ConditionalOutcome evaluateConditions(std::string_view method, const Headers& headers,
                                      std::time_t modified) {
  using Kind = ConditionalOutcome::Kind;
  ConditionalOutcome outcome;

  Condition unchanged = ifMatch(headers);
  // If-Unmodified-Since counts only when If-Match is absent; a true If-Match settles the question
  // whatever the date says.
  if (unchanged == Condition::kAbsent) unchanged = ifUnmodifiedSince(headers, modified);
  if (unchanged == Condition::kFalse) {
    outcome.kind = Kind::kFailed;
    return outcome;
  }

  switch (ifNoneMatch(headers)) {
    case Condition::kFalse:
      outcome.kind = isGetOrHead(method) ? Kind::kNotModified : Kind::kFailed;
      return outcome;
    case Condition::kAbsent:
      // Reached only without an If-None-Match; when that field is present and true,
      // If-Modified-Since is not looked at.
      if (ifModifiedSince(method, headers, modified) == Condition::kFalse) {
        outcome.kind = Kind::kNotModified;
        return outcome;
      }
      break;
    case Condition::kTrue:
      break;
  }

  // An absent If-Range leaves ranges allowed; only a false one forbids them.
  outcome.rangeAllowed = ifRange(method, headers, modified) != Condition::kFalse;
  return outcome;
}

bool notModifiedSince(std::string_view method, const Headers& headers, std::time_t modified) {
  // kAbsent gives false too, so a request without a usable date gets the full answer.
  return ifModifiedSince(method, headers, modified) == Condition::kFalse;
}

}  // namespace possum::http
