// What a handler sees of an HTTP request. No socket, no parser: the connection fills it, and a
// test can build one by hand.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "http/headers.h"

namespace possum::http {

struct BodyResult {
  bool ok = false;
  std::string body;
  std::string error;  // why the body could not be read, when !ok
};

class Request {
 public:
  std::string method;       // as sent, letter case kept
  std::string target;       // the request target as received
  std::string path;         // the target's path, percent-decoded
  std::string rawQuery;     // the text after "?", not decoded; empty when there is none
  bool hasQuery = false;    // the target held a "?"
  int version = 11;         // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  std::string remoteAddress;
  // The user name whose credentials an authentication in front of the handler accepted; empty
  // for a route that asks for none.
  std::string user;
  // The role under which that user was accepted, as the authentication names it; empty with
  // `user`.
  std::string role;
  // Whether the request came over TLS.
  bool secure = false;
  // For the figures of /metrics: the handler of a route registered with patterns of its own
  // (see Router::add) names which of them it answered, by its index there. Left as it is, the
  // route's own pattern counts.
  static constexpr std::size_t kNoSubroute = static_cast<std::size_t>(-1);
  std::size_t subroute = kNoSubroute;

  // Reads the whole body on the first call (the moment a "100 Continue" goes out when the client
  // asked for one); later calls return the same result.
  const BodyResult& readBody();
  bool bodyWasRead() const { return body_.has_value(); }

  // The connection installs a reader; a test hands over the bytes.
  void setBodyReader(std::function<BodyResult()> reader) { reader_ = std::move(reader); }
  void setBody(std::string body);

 private:
  std::function<BodyResult()> reader_;
  std::optional<BodyResult> body_;
};

}  // namespace possum::http
