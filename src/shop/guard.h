// The door of every guarded route: who sends the request (Basic credentials, or a browser's
// session cookie) and whether their role may use the route with that method. Wrong or missing
// credentials get the same 401 and challenge as they always have; valid credentials with too
// small a role get 403 with a short text; an address or name with too many failures of late
// gets 429 without its credentials being checked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "access/authenticator.h"
#include "access/role.h"
#include "http/handler.h"

namespace possum::shop {

// What one route asks of a request to it.
using RightsFor = Rights (*)(const http::Request& request);

// The name of the session cookie.
inline constexpr std::string_view kSessionCookie = "possum_session";
// The field a request made with the session cookie must carry to change anything: a form of
// another site cannot send it, and a script of another site may not without the shop's leave.
inline constexpr std::string_view kForgeryField = "X-Possum-Request";

// The value of the session cookie the request carries, if any.
std::optional<std::string> sessionToken(const http::Request& request);

// Whether a request with this method may change something (anything but GET, HEAD, OPTIONS).
bool changesState(std::string_view method);

// Runs `next` for requests whose user's role `rights` allows (null: the owner alone), with
// Request::user and Request::role set; answers every other one itself. `realm` is named in the
// 401 challenge.
http::Handler guard(http::Handler next, RightsFor rights,
                    std::shared_ptr<access::Authenticator> authenticator, std::string realm);

}  // namespace possum::shop
