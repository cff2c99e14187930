/*
 * Serves the user list, changes to users and browser sessions as JSON. A helper that returns false
 * or nothing has already answered, so its caller simply returns. Creating and changing a user
 * check the body and hash the password before they take a write session, then both end in
 * answerWrite, which tells the access layer about a stored change. Signing in hands the browser a
 * token in a cookie, and the other two session calls find the session again by that token.
 */
#include "shop/api/user_handlers.h"

#include <optional>

#include "access/password_hash.h"
#include "access/user_store.h"
#include "core/log.h"
#include "core/shop_clock.h"
#include "http/headers.h"
#include "http/query.h"
#include "shop/api/api_answer.h"
#include "shop/api/cursor.h"
#include "shop/guard.h"

namespace possum::shop::api {
namespace {

// Apart from this default, the bounds here are repeated in words in the refusal texts below, so a
// changed bound needs its text changed too.
constexpr int64_t kDefaultLimit = 50;
constexpr int64_t kMaxLimit = 500;
constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMinPasswordBytes = 8;
constexpr std::size_t kMaxPasswordBytes = 1024;

// Feeds the replies and also the change record of a new user, so the password hash must stay out
// of it.
void appendUser(JsonBuilder& json, const access::User& user) {
  json.beginObject()
      .key("name").string(user.name)
      .key("role").string(roleName(user.role))
      .key("disabled").boolean(user.disabled)
      .endObject();
}

std::string userJson(const access::User& user) {
  JsonBuilder json;
  appendUser(json, user);
  return json.take();
}

// A name Basic authentication can carry (no colon) and a log line can show (no control
// characters), of 1 to kMaxNameBytes bytes.
bool isUserName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  // The bytes are taken as unsigned because a plain char may be signed: the UTF-8 byte 0xc3 would
  // then be -61, fall below 0x20 and get an accented name refused as a control character.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == ':') return false;
  }
  return true;
}

// The text of a string member, or nothing after answering 400 naming it.
std::optional<std::string> stringMember(Call& call, const JsonValue& body, std::string_view key) {
  const JsonValue* value = body.find(key);
  if (value == nullptr || !value->isString()) {
    answerError(call.response, 400, "a string is required", key);
    return std::nullopt;
  }
  return value->text;
}

// Lengths are in bytes, not characters: four letters of two bytes each already reach the minimum
// of 8.
bool acceptablePassword(Call& call, std::string_view password) {
  if (password.size() < kMinPasswordBytes || password.size() > kMaxPasswordBytes) {
    answerError(call.response, 400, "a password has 8 to 1024 bytes", "password");
    return false;
  }
  return true;
}

// The hash of a password, or nothing after answering 500.
std::optional<std::string> hashed(Call& call, std::string_view password) {
  std::optional<std::string> hash = access::hashPassword(password);
  if (!hash) answerError(call.response, 500, "the password could not be hashed");
  return hash;
}

Actor actorOf(const Call& call) { return call.actor(); }

// Whether the shop knows its people; answers 500 when it does not.
bool hasAccess(Call& call) {
  if (call.shop.access != nullptr) return true;
  logLine("users: the shop was started without its access layer");
  call.response.writeHeader(500);
  return false;
}

// A form on another site can make a browser send a request here, but it cannot add a header field
// of its own, so the field's presence shows that the call came from a client that set it on
// purpose. The value is not looked at. Signing in and out test this themselves because guard
// passes open routes on before its own test.
bool wantsNoForgery(Call& call) {
  if (call.request.headers.find(kForgeryField) != nullptr) return true;
  answerError(call.response, 403, "signing in and out needs this field", kForgeryField);
  return false;
}

// `user` is the record the caller asked to have stored; the reply is built from it without reading
// it back, and `status` is used only when the write succeeded.
void answerWrite(Call& call, access::UserWrite written, int status, const access::User& user) {
  switch (written) {
    case access::UserWrite::kStored:
      // Comes before the reply, so the access layer has been told by the time the client can act
      // on the answer. The other outcomes stored nothing and do not report a change.
      call.shop.access->usersChanged();
      answerJson(call.response, status, userJson(user));
      return;
    case access::UserWrite::kTaken: answerError(call.response, 409, "the name is taken", "name"); return;
    case access::UserWrite::kMissing: answerError(call.response, 404, "no such user"); return;
    case access::UserWrite::kFailed: call.response.writeHeader(500); return;
  }
}

}  // namespace

void handleListUsers(Call& call) {
  int64_t limit = kDefaultLimit;
  const std::string limitText = http::firstQueryValue(call.request.rawQuery, "limit");
  if (!limitText.empty()) {
    JsonValue number;
    // The order of the tests matters: integer() is dereferenced only once it is known to hold a
    // value. A missing or empty limit does not get here and keeps the default.
    if (!parseJson(limitText, number) || !number.integer() || *number.integer() < 1 ||
        *number.integer() > kMaxLimit) {
      answerError(call.response, 400, "limit is a whole number from 1 to 500", "limit");
      return;
    }
    limit = *number.integer();
  }
  // The name that ended the previous page; it stays empty when no cursor is given.
  std::string after;
  const std::string cursor = http::firstQueryValue(call.request.rawQuery, "after");
  if (!cursor.empty()) {
    std::optional<std::vector<std::string>> key = decodeCursor(cursor, 1);
    if (!key) {
      answerError(call.response, 400, "not a cursor of this list", "after");
      return;
    }
    after = (*key)[0];
  }
  std::vector<access::User> users;
  {
    // The enclosing block ends the read session before the reply is built.
    Session session = call.shop.database.read();
    if (!access::listUsers(session, after, limit + 1, users)) {
      call.response.writeHeader(500);
      return;
    }
  }
  // One row more than the page was asked for. With a limit of 2 and three users returned, the
  // third shows that more follow; it is cut off, and the second one's name becomes the cursor.
  const bool more = static_cast<int64_t>(users.size()) > limit;
  if (more) users.resize(limit);
  JsonBuilder json;
  json.beginObject().key("items").beginArray();
  for (const access::User& user : users) appendUser(json, user);
  json.endArray().key("next");
  if (more) {
    json.string(encodeCursor({users.back().name}));
  } else {
    json.null();
  }
  json.endObject();
  answerJson(call.response, 200, json.text());
}

void handleGetUser(Call& call) {
  std::optional<access::User> user;
  {
    Session session = call.shop.database.read();
    if (!access::findUser(session, call.params[0], user)) {
      call.response.writeHeader(500);
      return;
    }
  }
  if (!user) {
    answerError(call.response, 404, "no such user");
    return;
  }
  answerJson(call.response, 200, userJson(*user));
}

void handleCreateUser(Call& call) {
  if (!hasAccess(call)) return;
  JsonValue body;
  if (!readJsonBody(call.request, call.response, body)) return;
  if (!body.isObject()) {
    answerError(call.response, 400, "the body is a JSON object");
    return;
  }
  // Unknown members are refused rather than skipped, so a misspelt one, or "disabled", which a new
  // user cannot be given, does not pass unnoticed.
  for (const auto& [key, value] : body.members) {
    if (key != "name" && key != "password" && key != "role") {
      answerError(call.response, 400, "not a member of a new user", key);
      return;
    }
  }
  std::optional<std::string> name = stringMember(call, body, "name");
  if (!name) return;
  if (!isUserName(*name)) {
    answerError(call.response, 400, "a name has 1 to 64 bytes, no colon, no control character",
                "name");
    return;
  }
  std::optional<std::string> roleText = stringMember(call, body, "role");
  if (!roleText) return;
  std::optional<Role> role = parseRole(*roleText);
  if (!role) {
    answerError(call.response, 400, "a role is till, manager or owner", "role");
    return;
  }
  std::optional<std::string> password = stringMember(call, body, "password");
  if (!password || !acceptablePassword(call, *password)) return;
  // A name the access layer counts as an owner's gets the same 409 as a stored one, and gets it
  // before any work goes into the hash.
  if (call.shop.access->isOwnerName(*name)) {
    answerError(call.response, 409, "the name is taken", "name");
    return;
  }
  // Done before the write session is taken, so that the session is not held while the password is
  // hashed.
  std::optional<std::string> hash = hashed(call, *password);
  if (!hash) return;
  const access::User user{*name, *role, *hash, false};
  JsonBuilder change;
  change.beginObject().key("created");
  appendUser(change, user);
  change.endObject();
  Session session = call.shop.database.write();
  // The two flags say that the user is new and that there are no sessions to end; handleChangeUser
  // passes false and its own endSessions instead.
  answerWrite(call, access::storeUser(session, user, true, false, actorOf(call), change.text()),
              201, user);
}

void handleChangeUser(Call& call) {
  if (!hasAccess(call)) return;
  JsonValue body;
  if (!readJsonBody(call.request, call.response, body)) return;
  if (!body.isObject() || body.members.empty()) {
    answerError(call.response, 400, "the body is a JSON object of the members to change");
    return;
  }
  // An empty optional means the member was not sent, which keeps "disabled": false apart from no
  // "disabled" at all.
  std::optional<Role> role;
  std::optional<std::string> password;
  std::optional<bool> disabled;
  for (const auto& [key, value] : body.members) {
    if (key == "role") {
      role = value.isString() ? parseRole(value.text) : std::nullopt;
      if (!role) {
        answerError(call.response, 400, "a role is till, manager or owner", "role");
        return;
      }
    } else if (key == "password") {
      if (!value.isString()) {
        answerError(call.response, 400, "a string is required", "password");
        return;
      }
      if (!acceptablePassword(call, value.text)) return;
      password = value.text;
    } else if (key == "disabled") {
      if (!value.isBool()) {
        answerError(call.response, 400, "true or false is required", "disabled");
        return;
      }
      disabled = value.boolean;
    } else {
      answerError(call.response, 400, "not a member a user's change may have", key);
      return;
    }
  }
  std::optional<std::string> hash;
  // The hash is computed only when a password was sent. A failure has already been answered by
  // hashed(), so the return is bare.
  if (password && !(hash = hashed(call, *password))) return;

  Session session = call.shop.database.write();
  std::optional<access::User> user;
  // Read on the same write session that stores the user below, so the old values in the change
  // record are the ones being replaced.
  if (!access::findUser(session, call.params[0], user)) {
    call.response.writeHeader(500);
    return;
  }
  if (!user) {
    answerError(call.response, 404, "no such user");
    return;
  }
  JsonBuilder change;
  change.beginObject().key("user").string(user->name).key("changed").beginObject();
  // Only real differences are recorded and applied: sending "manager" for a manager adds nothing.
  // A body that changes nothing is still stored, with an empty "changed" object.
  if (role && *role != user->role) {
    change.key("role").beginObject().key("old").string(roleName(user->role));
    change.key("new").string(roleName(*role)).endObject();
    user->role = *role;
  }
  if (hash) {
    // The record says that the password changed, without the password or its hash.
    change.key("password").string("replaced");
    user->passwordHash = *hash;
  }
  if (disabled && *disabled != user->disabled) {
    change.key("disabled").beginObject().key("old").boolean(user->disabled);
    change.key("new").boolean(*disabled).endObject();
    user->disabled = *disabled;
  }
  change.endObject().endObject();
  // A new password or a disabling ends the sessions begun with the old state.
  const bool endSessions = hash.has_value() || user->disabled;
  // `user` carries the new values by now, so the reply shows the state after the change.
  answerWrite(call,
              access::storeUser(session, *user, false, endSessions, actorOf(call), change.text()),
              200, *user);
}

void handleSignIn(Call& call) {
  if (!hasAccess(call) || !wantsNoForgery(call)) return;
  JsonValue body;
  if (!readJsonBody(call.request, call.response, body)) return;
  if (!body.isObject()) {
    answerError(call.response, 400, "the body is a JSON object");
    return;
  }
  std::optional<std::string> name = stringMember(call, body, "name");
  if (!name) return;
  std::optional<std::string> password = stringMember(call, body, "password");
  if (!password) return;
  const access::Check check =
      call.shop.access->checkPassword(call.request.remoteAddress, *name, *password);
  // Tested apart from the other refusals so that the client learns to wait instead of being told
  // that its password is wrong.
  if (check.verdict == access::Verdict::kBusy) {
    call.response.header().set("Retry-After", "5");
    answerError(call.response, 429, "too many failed sign-ins; try again later");
    return;
  }
  // One text for a wrong name and a wrong password, so the reply does not tell which names exist.
  if (check.verdict != access::Verdict::kAccepted) {
    answerError(call.response, 401, "wrong user name or password");
    return;
  }
  std::optional<std::string> token = call.shop.access->startSession(check.identity);
  if (!token) {
    call.response.writeHeader(500);
    return;
  }
  // HttpOnly keeps the token from page scripts, SameSite=Strict keeps it off requests that other
  // sites start, and Path=/ sends it to the whole site. There is no Max-Age or Expires, so the
  // browser drops the cookie when its own session ends.
  std::string cookie = std::string(kSessionCookie) + "=" + *token +
                       "; HttpOnly; SameSite=Strict; Path=/";
  // Only added on a secure connection, because browsers do not send a Secure cookie back over
  // plain HTTP and the sign-in would not last.
  if (call.request.secure) cookie += "; Secure";
  call.response.header().set("Set-Cookie", cookie);
  // Keeps caches from storing a reply that carries a session token.
  call.response.header().set("Cache-Control", "no-store");
  JsonBuilder json;
  json.beginObject().key("name").string(check.identity.user);
  json.key("role").string(roleName(check.identity.role)).endObject();
  answerJson(call.response, 200, json.text());
}

void handleWhoAmI(Call& call) {
  if (!hasAccess(call)) return;
  std::optional<std::string> token = sessionToken(call.request);
  // Without a cookie a default Check stands for "no credentials", as it does in guard, so its
  // default verdict must not be kAccepted.
  const access::Check check =
      token ? call.shop.access->checkSession(*token) : access::Check{};
  if (check.verdict != access::Verdict::kAccepted) {
    answerError(call.response, 401, "not signed in");
    return;
  }
  JsonBuilder json;
  json.beginObject().key("name").string(check.identity.user);
  json.key("role").string(roleName(check.identity.role));
  // The zone of the shop's clock, in which the server dates sales and says "today".
  json.key("timeZone").string(shopTimeZone()).endObject();
  answerJson(call.response, 200, json.text());
}

void handleSignOut(Call& call) {
  if (!hasAccess(call) || !wantsNoForgery(call)) return;
  // A request without a session cookie skips this and still gets 204, so signing out twice does no
  // harm.
  if (std::optional<std::string> token = sessionToken(call.request)) {
    // When the session cannot be ended the cookie is left in place, so the client still has the
    // token to try again with.
    if (!call.shop.access->endSession(*token)) {
      call.response.writeHeader(500);
      return;
    }
  }
  // Max-Age=0 makes the browser delete the cookie. It replaces the old one only if name and path
  // match, so Path has to stay the same as in handleSignIn.
  call.response.header().set(
      "Set-Cookie", std::string(kSessionCookie) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0" +
                        (call.request.secure ? "; Secure" : ""));
  call.response.writeHeader(204);
}

}  // namespace possum::shop::api
