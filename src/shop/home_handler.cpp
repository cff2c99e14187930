/*
 * A fixed reply that consults neither the database nor the request.
 */
#include "shop/home_handler.h"

#include "core/log.h"

namespace possum::shop {

void handleHome(const Shop& /*shop*/, Request& /*request*/, ResponseWriter& response) {
  log("Received a call to /home");
  response.write("true");
}

}  // namespace possum::shop
