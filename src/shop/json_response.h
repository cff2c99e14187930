// Writing an encoded record as a response body.
#pragma once

#include "core/json_writer.h"
#include "http/response_writer.h"

namespace possum::shop {

using http::ResponseWriter;

// Writes the JSON text unchanged as the body. A record that could not be encoded has its
// reason printed on standard output and is answered 500 with an empty body: a listing the
// client cannot read whole is a failure, not an empty success.
void writeJson(ResponseWriter& response, const EncodedJson& encoded);

// Answers a batch whose lists hold more records than a decode takes: 413 with a short text,
// nothing stored. The request's body was read whole, so the connection carries on.
void refuseOverBudget(ResponseWriter& response);

}  // namespace possum::shop
