// Splitting a request target into the path and query that handlers see.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace possum::http {

struct RequestTarget {
  std::string path;      // percent-decoded
  std::string rawQuery;  // as sent
  bool hasQuery = false;
};

// Accepts the origin form ("/a/b?q"), the absolute form ("http://host/a/b?q", reduced to its
// path and query; a missing path is "/"), "*", and for CONNECT the authority form
// ("host:443", which has no path). Nothing when the target is none of these or its path holds
// an invalid escape.
std::optional<RequestTarget> parseRequestTarget(std::string_view method, std::string_view target);

}  // namespace possum::http
