// The probe: an unprotected route that tells a client the server is up.
#pragma once

#include "http/request.h"
#include "http/response_writer.h"

namespace possum::http {

// Logs the call and answers "true"; any method, no credentials, the request body left unread.
void handleHome(Request& request, ResponseWriter& response);

}  // namespace possum::http
