/*
 * Wraps a handler so that it runs only for requests that may reach it. A request passes the needed
 * rights, the credentials, the forgery field and the role in that order, and the first step that
 * fails answers it. An open request skips all checks, while an accepted one reaches the handler
 * with its user and role set from the checked identity.
 */
#include "shop/guard.h"

#include "http/basic_auth.h"
#include "http/headers.h"

namespace possum::shop {
namespace {

void answerText(http::ResponseWriter& response, int status, std::string_view text) {
  response.header().set("Content-Type", "text/plain; charset=utf-8");
  response.writeHeader(status);
  response.write(text);
}

}  // namespace

std::optional<std::string> sessionToken(const http::Request& request) {
  const std::string* cookies = request.headers.find("Cookie");
  if (cookies == nullptr) return std::nullopt;
  std::string_view rest = *cookies;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    // The last pair has no semicolon after it, so the rest becomes empty and the loop ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    const std::size_t equals = pair.find('=');
    // The first cookie of this name wins. Its value runs from the first equals sign to the end of
    // the pair, so further equals signs stay part of it.
    if (equals != std::string_view::npos && pair.substr(0, equals) == kSessionCookie)
      return std::string(pair.substr(equals + 1));
  }
  return std::nullopt;
}

// Any method not named here counts as a change, so an unfamiliar one is held to the stricter rule.
bool changesState(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

http::Handler guard(http::Handler next, RightsFor rights,
                    std::shared_ptr<access::Authenticator> authenticator, std::string realm) {
  std::string challenge = "Basic realm=\"" + realm + "\"";
  // The returned handler outlives this call, so it owns the wrapped handler and the challenge and
  // shares ownership of the authenticator.
  return [next = std::move(next), rights, authenticator = std::move(authenticator),
          challenge = std::move(challenge)](http::Request& request,
                                            http::ResponseWriter& response) {
    // Without a rights function every request needs the owner role.
    const Rights needed = rights != nullptr ? rights(request) : Rights{.role = Role::kOwner};
    if (needed.open) {
      next(request, response);
      return;
    }
    access::Check check;
    bool byCookie = false;
    // Basic credentials count whenever the request carries an Authorization field, as they
    // always have; only a request without one is taken by its cookie.
    if (request.headers.find("Authorization") != nullptr) {
      // When the field does not parse, check keeps its default and the request ends in the 401
      // below; the cookie is not tried.
      if (std::optional<http::BasicCredentials> given = parseBasicCredentials(request.headers)) {
        check = authenticator->checkPassword(request.remoteAddress, given->username,
                                             given->password);
      }
    } else if (std::optional<std::string> token = sessionToken(request)) {
      check = authenticator->checkSession(*token);
      byCookie = true;
    }
    if (check.verdict == access::Verdict::kBusy) {
      response.header().set("Retry-After", "5");
      answerText(response, 429, "Too many failed sign-ins; try again later.\n");
      return;
    }
    if (check.verdict != access::Verdict::kAccepted) {
      // The back office's own calls carry the forgery field: they get no challenge, so that a
      // browser shows the office's sign-in page instead of asking in a box of its own.
      if (request.headers.find(kForgeryField) == nullptr) {
        response.header().set("WWW-Authenticate", challenge);
      }
      response.writeHeader(401);
      response.write("Unauthorised.\n");
      return;
    }
    // A browser attaches the cookie by itself, so a change also needs the field that shows intent.
    // Requests with Basic credentials are exempt.
    if (byCookie && changesState(request.method) &&
        request.headers.find(kForgeryField) == nullptr) {
      answerText(response, 403,
                 "Forbidden: a change made with the session cookie needs the field " +
                     std::string(kForgeryField) + ".\n");
      return;
    }
    if (!roleAllows(check.identity.role, needed.role)) {
      answerText(response, 403,
                 "Forbidden: this needs the role " + std::string(roleName(needed.role)) + ".\n");
      return;
    }
    // Overwrites whatever the request held, so the handler sees the checked identity. Moving the
    // user out is fine as only the role is read afterwards.
    request.user = std::move(check.identity.user);
    request.role = std::string(roleName(check.identity.role));
    next(request, response);
  };
}

}  // namespace possum::shop
