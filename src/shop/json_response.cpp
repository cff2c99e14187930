/*
 * Finishes a handler's answer, either with encoded text or with an error status.
 */
#include "shop/json_response.h"

#include <string>

#include "core/json_reader.h"
#include "core/log.h"

namespace possum::shop {

void writeJson(ResponseWriter& response, const EncodedJson& encoded) {
  if (!encoded.ok()) {
    printOut(encoded.error + "\n");
    response.writeHeader(500);
    // Going on would write the text of a failed encoding after the 500.
    return;
  }
  response.write(encoded.text);
}

void refuseOverBudget(ResponseWriter& response) {
  http::writeTextError(response, 413,
                       "413 Request Entity Too Large: a batch holds at most " +
                           std::to_string(kMaxBatchRecords) + " records\n");
}

}  // namespace possum::shop
