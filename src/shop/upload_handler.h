// Product pictures: POST stores the raw body under the last element of the path, GET returns it.
#pragma once

#include <string>
#include <string_view>

#include "shop/shop.h"

namespace possum::shop {

// The last element of the path, with "/" and "\" both separators and a trailing separator
// ignored: "/upload/img/cake.png" gives "cake.png", "/upload/" gives "upload".
std::string storedUploadName(std::string_view path);

// Removes the files of uploads that a server ended before they were whole, from `folder`.
void removeUnfinishedUploads(const std::string& folder);

// Serves "/upload/" from and into `shop.uploadPath`.
void handleUpload(const Shop& shop, Request& request, ResponseWriter& response);

}  // namespace possum::shop
