// Every guarded route and method against every role: what a role may do passes the door, what
// it may not gets 403, and wrong credentials get the 401 they always got.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shop/api/api_router.h"
#include "shop/shop_with_users.h"

namespace possum::testing {
namespace {

using Role = possum::Role;

struct Cell {
  const char* method;
  const char* target;
  Role least;
};

// The till's routes: the till records sales and reads products, rates and pictures; managers
// change those, read every sale and the statistics; the owner alone deletes a sale.
const Cell kTillCells[] = {
    {"GET", "/stock", Role::kTill},         {"HEAD", "/stock", Role::kTill},
    {"POST", "/stock", Role::kManager},     {"PUT", "/stock", Role::kManager},
    {"DELETE", "/stock/1", Role::kManager}, {"GET", "/stock/1", Role::kTill},
    {"POST", "/invoice", Role::kTill},      {"GET", "/invoice", Role::kManager},
    {"GET", "/invoice/1", Role::kManager},  {"PATCH", "/invoice", Role::kManager},
    {"DELETE", "/invoice/1", Role::kOwner}, {"DELETE", "/invoice", Role::kOwner},
    {"GET", "/tax", Role::kTill},           {"POST", "/tax", Role::kManager},
    {"DELETE", "/tax/0", Role::kManager},   {"GET", "/discount", Role::kTill},
    {"POST", "/discount", Role::kManager},  {"DELETE", "/discount/0", Role::kManager},
    {"GET", "/statistics", Role::kManager}, {"GET", "/upload/cake.png", Role::kTill},
    {"POST", "/upload/new.png", Role::kManager},
    {"GET", "/index.html", Role::kTill},    {"POST", "/index.html", Role::kTill},
    {"OPTIONS", "/stock", Role::kTill},
};

const std::pair<Role, Fields> kUsers[] = {
    {Role::kTill, {basic("tina", "tina-pass")}},
    {Role::kManager, {basic("mark", "mark-pass")}},
    {Role::kOwner, {basic("olga", "olga-pass")}},
    {Role::kOwner, {basic("admin", "s3cret")}},
};

class RoleTable : public ShopWithUsers {
 protected:
  void expectCell(const std::string& method, const std::string& target, Role least) {
    for (const auto& [role, fields] : kUsers) {
      const std::string where = method + " " + target + " as " + fields[0].second + " (" +
                                std::string(roleName(role)) + ")";
      const Served served = send(method, target, fields, "{}");
      if (roleAllows(role, least)) {
        EXPECT_NE(served.status, 401) << where;
        EXPECT_NE(served.status, 403) << where << ": " << served.body;
      } else {
        EXPECT_EQ(served.status, 403) << where;
        if (method != "HEAD") {
          EXPECT_EQ(served.body, "Forbidden: this needs the role " +
                                     std::string(roleName(least)) + ".\n")
              << where;
        }
        EXPECT_EQ(served.header("Content-Type"), "text/plain; charset=utf-8") << where;
      }
    }
    const Served wrong = send(method, target, {basic("tina", "olga-pass")}, "{}");
    EXPECT_EQ(wrong.status, 401) << method << " " << target;
    if (method != "HEAD") {
      EXPECT_EQ(wrong.body, "Unauthorised.\n");
    }
    EXPECT_EQ(wrong.header("WWW-Authenticate"), "Basic realm=\"" + std::string(shop::kRealm) + "\"");
  }
};

TEST_F(RoleTable, TheTillsRoutesAnswerEachRoleAsTheTableSays) {
  for (const Cell& cell : kTillCells) expectCell(cell.method, cell.target, cell.least);
}

// Each row of the API names its least role; the door holds every row to it.
TEST_F(RoleTable, EveryRowOfTheApiAnswersEachRoleAsItsRowSays) {
  for (const shop::api::ApiRoute& route : shop::api::apiRoutes()) {
    if (route.pattern == shop::api::kSessionPattern) continue;
    std::string target(shop::api::kApiPrefix);
    std::string_view pattern = route.pattern;
    // Every {parameter} becomes a value no row has.
    while (!pattern.empty()) {
      const std::size_t open = pattern.find('{');
      target += pattern.substr(0, open);
      if (open == std::string_view::npos) break;
      target += "9999";
      pattern.remove_prefix(pattern.find('}', open) + 1);
    }
    expectCell(std::string(route.method), target, route.role);
  }
}

TEST_F(RoleTable, TheUsersRoutesAreTheOwners) {
  for (const char* method : {"GET", "POST"}) expectCell(method, "/api/v1/users", Role::kOwner);
  for (const char* method : {"GET", "PATCH"}) expectCell(method, "/api/v1/users/tina", Role::kOwner);
}

TEST_F(RoleTable, SigningInNeedsNoCredentialsAndUnknownApiPathsAnswerAnyRole) {
  EXPECT_EQ(send("GET", "/api/v1/session").status, 401);  // not signed in, said as JSON
  EXPECT_EQ(send("GET", "/api/v1/session").header("WWW-Authenticate"), "(none)");
  const Served unknown = send("GET", "/api/v1/nothing-here", {basic("tina", "tina-pass")});
  EXPECT_EQ(unknown.status, 404);
}

// The back office's pages load without credentials, whoever asks, so that its own sign-in page
// shows in any browser; the web folder around them still wants credentials, and no path below
// "/office/" reaches it.
TEST_F(RoleTable, TheBackOfficesPagesAreOpenAndTheWebFolderAroundThemIsNot) {
  const std::filesystem::path www = dir_.file("www");
  std::filesystem::create_directories(www / "office/js");
  const auto write = [](const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  };
  write(www / "index.html", "<p>old back office</p>");
  write(www / "office/index.html", "<p>sign in</p>");
  write(www / "office/js/main.js", "export {};");

  const Fields nobody;
  const Fields wrong = {basic("tina", "olga-pass")};
  for (const Fields& fields : {nobody, wrong, Fields{basic("tina", "tina-pass")},
                               Fields{basic("olga", "olga-pass")}}) {
    const std::string who = fields.empty() ? "no credentials" : fields[0].second;
    const Served page = send("GET", "/office/", fields);
    EXPECT_EQ(page.status, 200) << who;
    EXPECT_EQ(page.body, "<p>sign in</p>") << who;
    EXPECT_EQ(page.header("WWW-Authenticate"), "(none)") << who;
    const Served script = send("GET", "/office/js/main.js", fields);
    EXPECT_EQ(script.status, 200) << who;
    EXPECT_EQ(script.body, "export {};") << who;
    EXPECT_EQ(send("GET", "/office/missing.js", fields).status, 404) << who;
  }
  // Byte ranges and conditional requests as for every static file.
  const Served part = send("GET", "/office/index.html", {}, "");
  EXPECT_EQ(part.status, 301);
  EXPECT_EQ(part.header("Location"), "./");
  const Served range = send("GET", "/office/js/main.js", {{"Range", "bytes=0-5"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "export");
  const Served first = send("GET", "/office/", {});
  const Served again = send("GET", "/office/", {{"If-Modified-Since", first.header("Last-Modified")}});
  EXPECT_EQ(again.status, 304);

  // "/office" is sent to the folder; a path that climbs out of it is cleaned before any route
  // is chosen, and then meets the door.
  const Served bare = send("GET", "/office", {});
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.header("Location"), "/office/");
  const Served climbing = send("GET", "/office/../index.html", {});
  EXPECT_EQ(climbing.status, 301);
  EXPECT_EQ(climbing.header("Location"), "/index.html");
  for (const char* target : {"/", "/index.html", "/officex", "/api/v1/sales"}) {
    const Served closed = send("GET", target, {});
    EXPECT_EQ(closed.status, 401) << target;
    EXPECT_NE(closed.body.find("Unauthorised"), std::string::npos) << target;
  }
  // The office's own calls carry the forgery field: refused without a challenge, so that the
  // browser asks nothing of its own; the same call without the field is challenged as ever.
  for (const Fields& fields : {Fields{{"X-Possum-Request", "1"}},
                               Fields{{"X-Possum-Request", "1"}, basic("tina", "olga-pass")},
                               Fields{{"X-Possum-Request", "1"}, {"Cookie", "possum_session=00"}}}) {
    for (const char* target : {"/api/v1/products", "/stock", "/"}) {
      const Served quiet = send("GET", target, fields);
      EXPECT_EQ(quiet.status, 401) << target;
      EXPECT_EQ(quiet.body, "Unauthorised.\n") << target;
      EXPECT_EQ(quiet.header("WWW-Authenticate"), "(none)") << target;
    }
  }
  EXPECT_EQ(send("GET", "/api/v1/products", {{"Cookie", "possum_session=00"}})
                .header("WWW-Authenticate"),
            "Basic realm=\"" + std::string(shop::kRealm) + "\"");
  const Served old = send("GET", "/", {basic("tina", "tina-pass")});
  EXPECT_EQ(old.status, 200);
  EXPECT_EQ(old.body, "<p>old back office</p>");
}

}  // namespace
}  // namespace possum::testing
