// Calling the shop API's handler directly, as a connection would: no ports, no threads.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_value.h"
#include "shop/api/api_router.h"

namespace possum::testing {

struct ApiAnswer {
  int status = 0;
  std::string body;
  http::Headers headers;

  // The body read as JSON (a null value when it is none).
  JsonValue json() const {
    JsonValue value;
    (void)parseJson(body, value);
    return value;
  }
  const std::string* header(std::string_view name) const { return headers.find(name); }
};

// Sends `method` `target` (a path with an optional "?query") with `body` and `fields` to the
// API as the user `user`, accepted with `role` as the guard in front of the API would.
inline ApiAnswer callApi(const shop::Shop& shop, const std::string& method, const std::string& target,
                         std::optional<std::string> body = std::nullopt,
                         const std::vector<std::pair<std::string, std::string>>& fields = {},
                         const std::string& user = "admin",
                         const std::string& role = "owner") {
  http::Request request;
  request.method = method;
  request.target = target;
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) {
    request.rawQuery = target.substr(question + 1);
    request.hasQuery = true;
  }
  for (const auto& [name, value] : fields) request.headers.add(name, value);
  request.user = user;
  request.role = role;
  if (body) request.setBody(*body);
  http::ResponseWriter response(nullptr, method, 11, true);
  shop::api::handleApi(shop, request, response);
  return {response.status(), response.body(), response.header()};
}

}  // namespace possum::testing
