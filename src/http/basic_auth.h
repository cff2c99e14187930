// HTTP Basic authentication in front of a handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/handler.h"

namespace possum::http {

struct BasicCredentials {
  std::string username;
  std::string password;
};

// The credentials of the first Authorization field: the scheme word "Basic" in any letter
// case and exactly one blank, then Base64 of "user:password" split at the first colon (the
// password may hold further colons, either part may be empty). Nothing when the field is
// missing or not of that form.
std::optional<BasicCredentials> parseBasicCredentials(const Headers& headers);

// Equal length and equal bytes. The time taken depends only on the length of `required`, never
// on where or whether `given` differs from it.
bool constantTimeEquals(std::string_view given, std::string_view required);

// Runs `next` only for requests carrying the required user name and password; every other
// request gets 401 with a WWW-Authenticate challenge naming `realm` and the body
// "Unauthorised.\n", without its body being read. An accepted request carries the user name in
// Request::user. Both names are compared on every request, so
// the answer time does not tell whether the user name alone was right.
Handler BasicAuth(Handler next, std::string username, std::string password, std::string realm);

}  // namespace possum::http
