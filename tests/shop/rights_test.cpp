// Every guarded route and method against every role: what a role may do passes the door, what
// it may not gets 403, and wrong credentials get the 401 they always got.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace possum::testing
