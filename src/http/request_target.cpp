/*
 * Tells the forms of a request target apart: "*", a path, an absolute URL, or whatever a CONNECT
 * names. Paths and URLs meet in splitPathAndQuery, which decodes the path but leaves the query
 * raw. A bad escape in the path or an unknown form gives nullopt.
 */
#include "http/request_target.h"

#include "http/query.h"

namespace possum::http {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of a leading "scheme://", or 0.
size_t schemePrefixLength(std::string_view target) {
  if (target.empty() || !isAlpha(target[0])) return 0;
  size_t i = 1;
  while (i < target.size() && (isAlpha(target[i]) || (target[i] >= '0' && target[i] <= '9') ||
                               target[i] == '+' || target[i] == '-' || target[i] == '.'))
    ++i;
  if (target.substr(i, 3) != "://") return 0;
  return i + 3;
}

std::optional<RequestTarget> splitPathAndQuery(std::string_view pathAndQuery) {
  RequestTarget out;
  std::string_view rawPath = pathAndQuery;
  // Splits before decoding, so an escaped "%3F" stays in the path.
  if (size_t mark = pathAndQuery.find('?'); mark != std::string_view::npos) {
    rawPath = pathAndQuery.substr(0, mark);
    out.rawQuery = pathAndQuery.substr(mark + 1);
    out.hasQuery = true;
  }
  std::optional<std::string> path = percentDecode(rawPath);
  if (!path) return std::nullopt;
  out.path = std::move(*path);
  return out;
}

}  // namespace

std::optional<RequestTarget> parseRequestTarget(std::string_view method,
                                                std::string_view target) {
  if (target == "*") return RequestTarget{"*", "", false};
  if (!target.empty() && target[0] == '/') return splitPathAndQuery(target);
  if (size_t scheme = schemePrefixLength(target); scheme > 0) {
    std::string_view rest = target.substr(scheme);
    size_t pathStart = rest.find_first_of("/?");
    if (pathStart == std::string_view::npos) return RequestTarget{"/", "", false};
    std::optional<RequestTarget> out = splitPathAndQuery(rest.substr(pathStart));
    if (out && out->path.empty()) out->path.push_back('/');
    return out;
  }
  // A tunnel request names only the host and port it wants to reach.
  if (method == "CONNECT" && !target.empty()) return RequestTarget{};
  return std::nullopt;
}

}  // namespace possum::http
