// How the shop API answers: JSON bodies labelled application/json, errors as a JSON object with
// a message and, for a refused field, the field's name, CSV for a client that asks for it, and
// the reading of a JSON body.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json_value.h"
#include "shop/api/api_router.h"
#include "shop/shop.h"

namespace possum::shop::api {

// Answers `status` with the JSON text `json`.
void answerJson(ResponseWriter& response, int status, std::string_view json);

// Answers `status` with {"error":message} or, when `field` is given, {"error":message,
// "field":field}: the name of the field in the request (a body member, a query parameter or a
// header) that was refused.
void answerError(ResponseWriter& response, int status, std::string_view message,
                 std::string_view field = {});

// Answers 500 with an empty body: the database failed, and the store has logged why.
void answerDatabaseFailure(Call& call);

// Reads the request's body as one JSON value. On failure it answers itself (400 naming the
// place of the fault, or why the body could not be read) and returns false.
[[nodiscard]] bool readJsonBody(Request& request, ResponseWriter& response, JsonValue& body);

// Whether the client asks for CSV (an Accept field that names text/csv) rather than JSON.
bool wantsCsv(const Request& request);

// Answers 200 with CSV text (RFC 4180: CRLF line ends, a header row first), labelled
// text/csv with a header=present parameter.
void answerCsv(ResponseWriter& response, std::string_view csv);

// Appends one CSV field, quoted when it holds a comma, a quote, a CR or an LF (quotes doubled).
// A field a spreadsheet would run as a formula, one that begins with =, +, -, @, a tab or a CR,
// gets a ' before it, so that it shows as the text it is; a plain number ("-12.5") is no
// formula and stays as it is.
void appendCsvField(std::string& out, std::string_view field);

// Appends a row of fields and its CRLF.
void appendCsvRow(std::string& out, std::initializer_list<std::string_view> fields);

}  // namespace possum::shop::api
