#include "shop/json_response.h"

#include "core/log.h"

namespace possum::shop {

void writeJson(ResponseWriter& response, const EncodedJson& encoded) {
  if (!encoded.ok()) {
    printOut(encoded.error + "\n");
    response.writeHeader(500);
    return;
  }
  response.write(encoded.text);
}

}  // namespace possum::shop
