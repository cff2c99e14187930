// Product pictures: POST stores the raw body under the last element of the path, GET returns it.
#pragma once

#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"

namespace possum::http {

// The last element of the path, with "/" and "\" both separators and a trailing separator
// ignored: "/upload/img/cake.png" gives "cake.png", "/upload/" gives "upload".
std::string storedUploadName(std::string_view path);

// Serves "/upload/". The upload folder is `config.UploadPath`.
void handleUpload(Request& request, ResponseWriter& response);

}  // namespace possum::http
