// Files of a folder over HTTP: index pages, folder listings, content types, Last-Modified,
// conditional requests and byte ranges. Files are streamed, never read whole into memory.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace possum::http {

struct FileServeOptions {
  // A file asked for with a trailing "/" is sent to "../<name>"; without this it is served
  // as if the slash were absent.
  bool redirectFileWithSlash = true;
};

// Answers `request` with the file or folder `name` below `root`. `name` is a path relative to
// `root` ("/" the folder itself); its "." and ".." elements are resolved lexically so the lookup
// never leaves `root` (symbolic links inside it are followed). The redirects are computed from
// the request path:
//  - a request path ending in "/index.html" goes to "./";
//  - a folder asked for without a trailing "/" goes to "<last element>/";
//  - a file asked for with one goes to "../<last element>" (see FileServeOptions).
// A folder is answered with its index.html or else a listing. Missing, forbidden and failing
// lookups answer 404, 403 and 500 with a short text.
void serveFile(Request& request, ResponseWriter& response, std::string_view root,
               std::string_view name, const FileServeOptions& options = {});

// A handler serving `root` under the request path, for a route on "/".
Handler fileServer(std::string root);

}  // namespace possum::http
