/*
 * Puts a check in front of a handler: the Authorization field is parsed into a name and a
 * password, both are compared with the required ones, and only a match reaches the wrapped
 * handler. The returned handler owns the credentials and the challenge text, which is built once.
 * Missing, unreadable and wrong credentials all get the same 401.
 */
#include "http/basic_auth.h"

#include "http/base64.h"
#include "http/headers.h"

namespace possum::http {

std::optional<BasicCredentials> parseBasicCredentials(const Headers& headers) {
  constexpr std::string_view kScheme = "Basic ";
  const std::string* field = headers.find("Authorization");
  // The null test must come first, as the later ones dereference the field.
  if (field == nullptr || field->size() < kScheme.size() ||
      !equalsIgnoreCase(std::string_view(*field).substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  std::optional<std::string> decoded = decodeBase64(std::string_view(*field).substr(kScheme.size()));
  if (!decoded) return std::nullopt;
  size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

bool constantTimeEquals(std::string_view given, std::string_view required) {
  // Volatile keeps the compiler from turning the loop into one that stops at the first
  // difference.
  volatile unsigned char difference = given.size() == required.size() ? 0 : 1;
  for (size_t i = 0; i < required.size(); ++i) {
    // Bytes missing from a shorter `given` count as 0, so the loop still covers all of `required`;
    // the length difference noted above keeps "ab" from equalling "ab" plus a zero byte.
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference = difference | (g ^ static_cast<unsigned char>(required[i]));
  }
  return difference == 0;
}

Handler BasicAuth(Handler next, std::string username, std::string password, std::string realm) {
  std::string challenge = "Basic realm=\"" + realm + "\"";
  return [next = std::move(next), username = std::move(username), password = std::move(password),
          challenge = std::move(challenge)](Request& request, ResponseWriter& response) {
    if (std::optional<BasicCredentials> given = parseBasicCredentials(request.headers)) {
      // Both comparisons run whatever the first one found.
      bool userMatches = constantTimeEquals(given->username, username);
      bool passwordMatches = constantTimeEquals(given->password, password);
      // With & both results are used without skipping the second, as && would.
      if (userMatches & passwordMatches) {
        request.user = std::move(given->username);
        next(request, response);
        return;
      }
    }
    response.header().set("WWW-Authenticate", challenge);
    response.writeHeader(401);
    response.write("Unauthorised.\n");
  };
}

}  // namespace possum::http
