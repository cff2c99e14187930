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
  for (char c : *accept) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower.find("text/csv") != std::string::npos;
}

void answerCsv(ResponseWriter& response, std::string_view csv) {
  response.header().set("Content-Type", "text/csv; charset=utf-8; header=present");
  response.writeHeader(200);
  response.write(csv);
}

void appendCsvField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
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
