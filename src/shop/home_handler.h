// The probe: an unprotected route that tells a client the server is up.
#pragma once

#include "shop/shop.h"

namespace possum::shop {

// Logs the call and answers "true"; any method, no credentials, the request body left unread.
void handleHome(const Shop& shop, Request& request, ResponseWriter& response);

}  // namespace possum::shop
