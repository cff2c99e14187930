#include "http/home_handler.h"

#include "core/log.h"

namespace possum::http {

void handleHome(Request& /*request*/, ResponseWriter& response) {
  log("Received a call to /home");
  response.write("true");
}

}  // namespace possum::http
