/*
 * Turns results into HTTP answers in JSON or CSV and reads JSON request bodies. Errors are built
 * as a JSON object and go out through answerJson, so they share its content type and its order of
 * calls: header, status, body. readJsonBody answers its own failures, so a caller that gets false
 * must return without writing anything more. CSV is built apart from sending: rows are appended to
 * the caller's string, and answerCsv then sends the whole text.
 */
#include "shop/api/api_answer.h"

#include "http/headers.h"

namespace possum::shop::api {

void answerJson(ResponseWriter& response, int status, std::string_view json) {
  response.header().set("Content-Type", "application/json");
  response.writeHeader(status);
  response.write(json);
}

void answerError(ResponseWriter& response, int status, std::string_view message,
                 std::string_view field) {
  JsonBuilder json;
  json.beginObject().key("error").string(message);
  if (!field.empty()) json.key("field").string(field);
  json.endObject();
  answerJson(response, status, json.text());
}

void answerDatabaseFailure(Call& call) { call.response.writeHeader(500); }

bool readJsonBody(Request& request, ResponseWriter& response, JsonValue& body) {
  const http::BodyResult& read = request.readBody();
  if (!read.ok) {
    answerError(response, 400, "the body could not be read: " + read.error);
    return false;
  }
  JsonParseStatus parsed = parseJson(read.body, body);
  if (!parsed) {
    answerError(response, 400,
                "the body is no JSON: " + parsed.error + " at byte " + std::to_string(parsed.offset));
    return false;
  }
  return true;
}

bool wantsCsv(const Request& request) {
  const std::string* accept = request.headers.find("Accept");
  if (accept == nullptr) return false;
  std::string lower;
  // Folds ASCII letters only, whatever the locale: "Text/CSV; q=0.9" becomes "text/csv; q=0.9" and
  // is found.
  for (char c : *accept) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower.find("text/csv") != std::string::npos;
}

void answerCsv(ResponseWriter& response, std::string_view csv) {
  response.header().set("Content-Type", "text/csv; charset=utf-8; header=present");
  response.writeHeader(200);
  response.write(csv);
}

namespace {

// A number as this server writes amounts, counts and sale numbers: "-12.5", "3", "0.000001".
bool isPlainNumber(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  // Without a point the fraction counts as "0", so "3" passes. "5." has an empty fraction and
  // fails, as does a lone "-", whose whole part is empty.
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view("0") : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return digits(whole) && digits(fraction);
}

// Whether a spreadsheet that opens the file would take the field for a formula: it begins with
// one of = + - @, a tab or a CR, and is not a plain number (which is no formula).
bool readsAsFormula(std::string_view field) {
  return !field.empty() &&
         std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos &&
         !isPlainNumber(field);
}

}  // namespace

void appendCsvField(std::string& out, std::string_view field) {
  const bool quoted = field.find_first_of(",\"\r\n") != std::string_view::npos;
  if (quoted) out += '"';
  // The apostrophe goes inside the quotes, so that a CSV reader takes it as part of the value:
  // =A1,2 comes out as "'=A1,2".
  if (readsAsFormula(field)) out += '\'';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  if (quoted) out += '"';
}

void appendCsvRow(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) out += ',';
    first = false;
    appendCsvField(out, field);
  }
  out += "\r\n";
}

}  // namespace possum::shop::api
