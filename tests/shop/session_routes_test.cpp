// Signing in and out of a browser session, the cookie's use and its guard against forged
// requests, and the owner's management of users, through the shop's routes.
#include <gtest/gtest.h>

#include "core/json_value.h"
#include "core/shop_clock.h"
#include "shop/shop_with_users.h"

namespace possum::testing {
namespace {

// An HTML form on another site can make the browser send the cookie, but it cannot add a header
// field. Signing in, and changes made with a cookie, are answered 403 without this one; reading
// with a cookie and requests with Basic credentials do without it.
const std::pair<std::string, std::string> kNoForgery{"X-Possum-Request", "1"};

class SessionRoutes : public ShopWithUsers {
 protected:
  // Signs in and returns the cookie's "name=value", or "" after a failed check.
  std::string signIn(const std::string& name, const std::string& password) {
    // Name and password are put into the JSON unescaped, so they must hold no quote, backslash or
    // control character.
    const Served served = send("POST", "/api/v1/session", {kNoForgery},
                               R"({"name":")" + name + R"(","password":")" + password + R"("})");
    EXPECT_EQ(served.status, 200) << served.body;
    const std::string cookie = served.header("Set-Cookie");
    // Cuts off the attributes, as a browser does when it sends the cookie back:
    // "possum_session=abc; HttpOnly" becomes "possum_session=abc".
    return cookie.substr(0, cookie.find(';'));
  }
};

// Signs in twice, as a stored user over a plain connection and as the configured owner over a
// secure one. The Secure attribute may appear only in the second answer, since a browser would not
// send such a cookie back over plain HTTP.
TEST_F(SessionRoutes, SigningInSetsAGuardedCookieAndNamesTheUser) {
  const Served plain = send("POST", "/api/v1/session", {kNoForgery},
                            R"({"name":"tina","password":"tina-pass"})");
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(plain.body, R"({"name":"tina","role":"till"})");
  const std::string cookie = plain.header("Set-Cookie");
  EXPECT_TRUE(cookie.starts_with("possum_session=")) << cookie;
  EXPECT_TRUE(cookie.ends_with("; HttpOnly; SameSite=Strict; Path=/")) << cookie;
  EXPECT_EQ(cookie.find("tina-pass"), std::string::npos);

  const Served secure = send("POST", "/api/v1/session", {kNoForgery},
                             R"({"name":"admin","password":"s3cret"})", true);
  ASSERT_EQ(secure.status, 200) << secure.body;
  EXPECT_TRUE(secure.header("Set-Cookie").ends_with("; HttpOnly; SameSite=Strict; Path=/; Secure"))
      << secure.header("Set-Cookie");

  const std::string session = cookie.substr(0, cookie.find(';'));
  // Another cookie stands in front, so the session has to be found by its name and not by its
  // place in the field.
  const Served whoAmI = send("GET", "/api/v1/session", {{"Cookie", "a=b; " + session}});
  EXPECT_EQ(whoAmI.status, 200);
  // The shop's clock is named beside the user, so that the back office can say it.
  EXPECT_EQ(whoAmI.body, R"({"name":"tina","role":"till","timeZone":")" + shopTimeZone() + R"("})");
}

// A wrong password and an unknown user get the same status. The right password without the extra
// field is still refused, with 403, so another site cannot sign a visitor in through a form.
TEST_F(SessionRoutes, SigningInRefusesWrongPasswordsAndRequestsAFormCouldSend) {
  const struct {
    const char* name;
    Fields fields;
    std::string body;
    int status;
  } cases[] = {
      {"wrong password", {kNoForgery}, R"({"name":"tina","password":"olga-pass"})", 401},
      {"unknown user", {kNoForgery}, R"({"name":"nobody","password":"x"})", 401},
      {"without the field", {}, R"({"name":"tina","password":"tina-pass"})", 403},
      {"no JSON", {kNoForgery}, "name=tina&password=tina-pass", 400},
      {"no password", {kNoForgery}, R"({"name":"tina"})", 400},
  };
  for (const auto& c : cases) {
    const Served served = send("POST", "/api/v1/session", c.fields, c.body);
    EXPECT_EQ(served.status, c.status) << c.name << ": " << served.body;
    EXPECT_EQ(served.header("Set-Cookie"), "(none)") << c.name;
    // A WWW-Authenticate header would make a browser open its own password dialog over the sign-in
    // page, so even the 401 answers go without it.
    EXPECT_EQ(served.header("WWW-Authenticate"), "(none)") << c.name;
    EXPECT_EQ(served.header("Content-Type"), "application/json") << c.name;
  }
}

// Each 403 has its own cause. The sale and the manager's change lack the field, while the deletion
// carries it and fails on the role of a till.
TEST_F(SessionRoutes, ACookieChangesNothingWithoutTheFieldAFormCannotSend) {
  const std::string tina = signIn("tina", "tina-pass");
  const std::string mark = signIn("mark", "mark-pass");
  // Every row sends this body, whatever its target. The rows run in order on one database, so the
  // Basic row posts sale 90 a second time and must still get 200.
  const std::string sale = R"({"invoices":[{"id":90,"positions":[]}]})";
  // Reading needs no field.
  EXPECT_EQ(send("GET", "/stock", {{"Cookie", tina}}).status, 200);
  const struct {
    const char* name;
    std::string method, target;
    Fields fields;
    int status;
  } cases[] = {
      {"a sale without the field", "POST", "/invoice", {{"Cookie", tina}}, 403},
      {"a sale with it", "POST", "/invoice", {{"Cookie", tina}, kNoForgery}, 200},
      {"a deletion beyond the role", "DELETE", "/invoice/90", {{"Cookie", tina}, kNoForgery}, 403},
      {"a manager's change without the field", "POST", "/tax", {{"Cookie", mark}}, 403},
      {"Basic needs no field", "POST", "/invoice", {basic("tina", "tina-pass")}, 200},
      {"an unknown cookie", "GET", "/stock", {{"Cookie", "possum_session=" + std::string(64, 'a')}},
       401},
  };
  for (const auto& c : cases) {
    const Served served = send(c.method, c.target, c.fields, sale);
    EXPECT_EQ(served.status, c.status) << c.name << ": " << served.body;
  }
  // The status alone could also mean a missing role, so the answer has to name the field that was
  // not there.
  const Served forged = send("POST", "/invoice", {{"Cookie", tina}}, sale);
  EXPECT_NE(forged.body.find("X-Possum-Request"), std::string::npos) << forged.body;
}

// The order of the requests is the test: a sign-out without the field is refused, the next read
// shows that the session outlived it, and only then does the real sign-out follow.
TEST_F(SessionRoutes, SigningOutEndsTheSession) {
  const std::string cookie = signIn("mark", "mark-pass");
  EXPECT_EQ(send("DELETE", "/api/v1/session", {{"Cookie", cookie}}).status, 403);
  EXPECT_EQ(send("GET", "/statistics", {{"Cookie", cookie}}).status, 200);
  const Served out = send("DELETE", "/api/v1/session", {{"Cookie", cookie}, kNoForgery});
  EXPECT_EQ(out.status, 204);
  // An empty value with Max-Age=0 makes the browser drop its cookie. Name and Path must match
  // those of the sign-in, or the browser would keep the old one.
  EXPECT_EQ(out.header("Set-Cookie"), "possum_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
  // Sends the old cookie again, which a browser would no longer do, to show that the session has
  // ended on the server too.
  const Served after = send("GET", "/statistics", {{"Cookie", cookie}});
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, "Unauthorised.\n");
}

// The steps build on each other and on the users the fixture stored, so their order matters: "add
// again" needs the user "add" made, and "read" must show the role that "promote" gave.
TEST_F(SessionRoutes, TheOwnerAddsChangesAndDisablesUsers) {
  const Fields owner = {basic("admin", "s3cret")};
  const struct {
    const char* name;
    std::string method, target, body;
    int status;
    std::string answer;
  } steps[] = {
      {"add", "POST", "/api/v1/users", R"({"name":"nina","password":"nina-pass","role":"till"})",
       201, R"({"name":"nina","role":"till","disabled":false})"},
      {"add again", "POST", "/api/v1/users", R"({"name":"nina","password":"nina-pass","role":"till"})",
       409, R"({"error":"the name is taken","field":"name"})"},
      {"the configured owner's name", "POST", "/api/v1/users",
       R"({"name":"admin","password":"whatever1","role":"till"})", 409,
       R"({"error":"the name is taken","field":"name"})"},
      {"short password", "POST", "/api/v1/users", R"({"name":"x","password":"short","role":"till"})",
       400, R"({"error":"a password has 8 to 1024 bytes","field":"password"})"},
      {"no such role", "POST", "/api/v1/users", R"({"name":"x","password":"long enough","role":"boss"})",
       400, R"({"error":"a role is till, manager or owner","field":"role"})"},
      {"colon in the name", "POST", "/api/v1/users",
       R"({"name":"a:b","password":"long enough","role":"till"})", 400,
       R"({"error":"a name has 1 to 64 bytes, no colon, no control character","field":"name"})"},
      {"promote", "PATCH", "/api/v1/users/nina", R"({"role":"manager"})", 200,
       R"({"name":"nina","role":"manager","disabled":false})"},
      {"unknown member", "PATCH", "/api/v1/users/nina", R"({"colour":"red"})", 400,
       R"({"error":"not a member a user's change may have","field":"colour"})"},
      {"unknown user", "PATCH", "/api/v1/users/zed", R"({"disabled":true})", 404,
       R"({"error":"no such user"})"},
      {"read", "GET", "/api/v1/users/nina", "", 200,
       R"({"name":"nina","role":"manager","disabled":false})"},
  };
  for (const auto& step : steps) {
    const Served served = send(step.method, step.target, owner, step.body);
    // Status and whole body are compared, so a refusal must also name the member at fault in
    // "field".
    EXPECT_EQ(served.status, step.status) << step.name << ": " << served.body;
    EXPECT_EQ(served.body, step.answer) << step.name;
  }
  // The new user works at once, with the role given last.
  EXPECT_EQ(send("GET", "/statistics", {basic("nina", "nina-pass")}).status, 200);
  // This session is opened before the user is disabled, so that the refusal below meets a session
  // that was valid until then.
  const std::string cookie = signIn("nina", "nina-pass");
  // Disabled, they are refused at once, by password and by their session alike.
  ASSERT_EQ(send("PATCH", "/api/v1/users/nina", owner, R"({"disabled":true})").status, 200);
  EXPECT_EQ(send("GET", "/statistics", {basic("nina", "nina-pass")}).status, 401);
  EXPECT_EQ(send("GET", "/statistics", {{"Cookie", cookie}}).status, 401);
  // A new password replaces the old one.
  ASSERT_EQ(send("PATCH", "/api/v1/users/nina", owner,
                 R"({"disabled":false,"password":"second-pass"})")
                .status,
            200);
  // The user is enabled again by now, so this 401 can only come from the replaced password.
  EXPECT_EQ(send("GET", "/statistics", {basic("nina", "nina-pass")}).status, 401);
  EXPECT_EQ(send("GET", "/statistics", {basic("nina", "second-pass")}).status, 200);

  // Listed by name, a page at a time; no hash is ever shown.
  const Served first = send("GET", "/api/v1/users?limit=2", owner);
  ASSERT_EQ(first.status, 200);
  // Hashes made with Argon2 carry that name in their usual text form, so finding it would betray a
  // hash in the list.
  EXPECT_EQ(first.body.find("argon2"), std::string::npos);
  JsonValue page;
  ASSERT_TRUE(parseJson(first.body, page));
  // Four users are stored by now: mark, nina, olga and tina. With a limit of 2 the first page
  // holds mark and nina. The configured owner "admin" would sort before mark, yet is not listed.
  ASSERT_EQ(page.find("items")->items.size(), 2u);
  EXPECT_EQ(page.find("items")->items[0].find("name")->text, "mark");
  // The cursor is handed back as it came, with no assumption about its form. The second page ends
  // the list, so its "next" is null.
  const std::string next = page.find("next")->text;
  const Served second = send("GET", "/api/v1/users?limit=2&after=" + next, owner);
  EXPECT_EQ(second.body,
            R"({"items":[{"name":"olga","role":"owner","disabled":false},)"
            R"({"name":"tina","role":"till","disabled":false}],"next":null})");
  // A limit of zero and a cursor the server never gave are errors, not empty pages.
  EXPECT_EQ(send("GET", "/api/v1/users?limit=0", owner).status, 400);
  EXPECT_EQ(send("GET", "/api/v1/users?after=nonsense", owner).status, 400);
}

}  // namespace
}  // namespace possum::testing
