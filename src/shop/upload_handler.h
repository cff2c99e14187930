// Product pictures: POST stores the raw body under the last element of the path, GET returns it.
#pragma once

#include <string>
#include <string_view>

#include "shop/shop.h"

namespace possum::shop {

// The last element of the path, with "/" and "\" both separators and a trailing separator
// ignored: "/upload/img/cake.png" gives "cake.png", "/upload/" gives "upload".
std::string storedUploadName(std::string_view path);

// The folder inside the upload folder where uploads are written before they are renamed into
// place: a name with a "/" cannot reach its files, and a request for the folder's own name is
// refused (400 to store, 404 to read), so no upload is ever taken for an unfinished one.
inline constexpr std::string_view kUnfinishedUploadsFolder = ".possum-unfinished-uploads";

// Removes the files of uploads that a server ended before they were whole: what its
// kUnfinishedUploadsFolder holds. Nothing else in `folder` is touched.
void removeUnfinishedUploads(const std::string& folder);

// Stores `bytes` as the file `name` (one plain file name, checked by the caller) in the upload
// folder, whole and durably: written in kUnfinishedUploadsFolder and renamed into place, so that
// a reader sees the old file or the new one, never a part. False after logging why.
[[nodiscard]] bool storeUploadFile(const Shop& shop, const std::string& name,
                                   std::string_view bytes);

// Serves "/upload/" from and into `shop.uploadPath`.
void handleUpload(const Shop& shop, Request& request, ResponseWriter& response);

}  // namespace possum::shop
