/*
 * Serves the journal as JSON pages, newest entry first. listJournal checks the query, loads one
 * entry more than the page holds, writes each entry with writeEntry and ends with a cursor made
 * from the last entry shown. The cursor's number comes back as the upper bound of the next page.
 */
#include "shop/api/journal_handlers.h"

#include <string>
#include <vector>

#include "core/json_value.h"
#include "database/journal.h"
#include "http/query.h"
#include "shop/api/api_answer.h"
#include "shop/api/cursor.h"

namespace possum::shop::api {
namespace {

constexpr int64_t kDefaultLimit = 50;
// The error text in listJournal spells out 500, so it has to change with this value.
constexpr int64_t kMaxLimit = 500;

// Writes a parsed value out again, calling itself for arrays and objects. A number goes out as the
// text the parser held, not by way of a double, so its digits are not rounded.
void writeValue(JsonBuilder& json, const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::kNull: json.null(); break;
    case JsonValue::Kind::kBool: json.boolean(value.boolean); break;
    case JsonValue::Kind::kNumber: json.numberLiteral(value.text); break;
    case JsonValue::Kind::kString: json.string(value.text); break;
    case JsonValue::Kind::kArray:
      json.beginArray();
      for (const JsonValue& item : value.items) writeValue(json, item);
      json.endArray();
      break;
    case JsonValue::Kind::kObject:
      json.beginObject();
      for (const auto& [key, member] : value.members) {
        json.key(key);
        writeValue(json, member);
      }
      json.endObject();
      break;
  }
}

void writeEntry(JsonBuilder& json, const JournalEntry& entry) {
  json.beginObject().key("number").integer(entry.number).key("seq");
  // A seq of 0 means the entry is not sealed yet; the hash below follows the same test, so both
  // are null or both are set.
  if (entry.seq > 0) {
    json.integer(entry.seq);
  } else {
    json.null();
  }
  json.key("time").string(entry.time).key("route").string(entry.route);
  json.key("user").string(entry.user).key("change");
  // Written by the shop as JSON; a row changed behind its back may hold anything, which is
  // then shown as the text it is rather than break the answer.
  JsonValue change;
  if (parseJson(entry.change, change)) {
    writeValue(json, change);
  } else {
    json.string(entry.change);
  }
  json.key("hash");
  if (entry.seq > 0) {
    json.string(entry.hash);
  } else {
    json.null();
  }
  json.endObject();
}

}  // namespace

void listJournal(Call& call) {
  int64_t limit = kDefaultLimit;
  // 0 stands for no bound, the first page. No cursor can bring it in, since values below 1 are
  // refused.
  int64_t before = 0;
  // Each parameter is checked as it comes: when a name is repeated the last value counts, but a
  // bad earlier one still gets 400. Unknown names are passed over.
  for (const auto& [name, value] : http::parseQuery(call.request.rawQuery)) {
    if (name == "limit") {
      const http::ParsedInt parsed = http::parseInt64(value);
      if (parsed.kind != http::ParsedInt::kOk || parsed.value < 1 || parsed.value > kMaxLimit) {
        answerError(call.response, 400, "limit must be a whole number from 1 to 500", "limit");
        return;
      }
      limit = parsed.value;
    } else if (name == "after") {
      const std::optional<std::vector<std::string>> key = decodeCursor(value, 1);
      const http::ParsedInt parsed = key ? http::parseInt64(key->front()) : http::ParsedInt{};
      if (parsed.kind != http::ParsedInt::kOk || parsed.value < 1) {
        answerError(call.response, 400, "after must be a cursor this listing gave", "after");
        return;
      }
      before = parsed.value;
    }
  }

  std::vector<JournalEntry> entries;
  Session session = call.shop.database.read();
  // One more than the page, to know whether another follows.
  if (!loadJournal(session, before, limit + 1, entries)) {
    call.response.writeHeader(500);
    return;
  }
  const bool more = static_cast<int64_t>(entries.size()) > limit;
  if (more) entries.resize(static_cast<std::size_t>(limit));

  JsonBuilder json;
  json.beginObject().key("items").beginArray();
  for (const JournalEntry& entry : entries) writeEntry(json, entry);
  json.endArray().key("next");
  if (more) {
    // Suppose limit is 50 and entries 120 down to 70 were loaded: 70 was cut off, the cursor
    // carries 71, and the next page begins at 70. The page cannot be empty here, as limit is at
    // least 1.
    json.string(encodeCursor({std::to_string(entries.back().number)}));
  } else {
    json.null();
  }
  json.endObject();
  answerJson(call.response, 200, json.text());
}

}  // namespace possum::shop::api
