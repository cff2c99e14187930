// A handler answers one request by filling the response writer.
#pragma once

#include <functional>

#include "http/request.h"
#include "http/response_writer.h"

namespace possum::http {

using Handler = std::function<void(Request&, ResponseWriter&)>;

}  // namespace possum::http
