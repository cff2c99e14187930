// The shop's whole route table over a database of its own that knows a user of each role
// besides the configured owner "admin": requests go through the router and the door as they
// would from a connection, without sockets.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/password_hash.h"
#include "access/user_store.h"
#include "database/demo_data.h"
#include "database/shop_api_tables.h"
#include "database/sqlite_database.h"
#include "shop/routes.h"
#include "support/database_fixture.h"

namespace possum::testing {

struct Served {
  int status = 0;
  http::Headers headers;
  std::string body;
  // Returns a copy, so the result stays valid even when the Served was a temporary.
  std::string header(std::string_view name) const {
    const std::string* value = headers.find(name);
    return value == nullptr ? "(none)" : *value;
  }
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Turns each three bytes into four letters of six bits and fills a short last group with "=".
inline std::string base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char keeps a byte above 0x7F from turning negative and setting bits
    // outside its place in the group.
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 0; k < 4; ++k) {
      // Letters 0 and 1 are always due; letter 2 needs byte i + 1 and letter 3 needs byte i + 2.
      // For "ab" letter 2 passes as 1 < 2 and letter 3 fails as 2 < 2, which gives "YWI=". At i =
      // 0 and k = 0 the unsigned sum wraps to a huge number, and the test k < 2 covers that.
      out += i + k - 1 < bytes.size() || k < 2 ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

inline std::pair<std::string, std::string> basic(const std::string& user,
                                                 const std::string& password) {
  return {"Authorization", "Basic " + base64(user + ":" + password)};
}

class ShopWithUsers : public DatabaseTest {
 protected:
  void SetUp() override {
    // The base class goes first, as the steps below already work on its session_.
    DatabaseTest::SetUp();
    LogCapture quiet;
    ASSERT_TRUE(createDemoData(session_));
    ASSERT_TRUE(prepareShopApiTables(session_));
    std::filesystem::create_directories(dir_.file("uploads"));
    std::filesystem::create_directories(dir_.file("www"));
    // Naming the type of the first pair settles that of the list, so the others can be plain
    // braces. Each password is the name with "-pass" added, such as "tina-pass".
    for (const auto& [name, role] : {std::pair{"tina", Role::kTill}, {"mark", Role::kManager},
                                     {"olga", Role::kOwner}}) {
      ASSERT_EQ(access::storeUser(session_,
                                  access::User{name, role,
                                               *access::hashPassword(std::string(name) + "-pass",
                                                                     access::HashCost::kMinimal),
                                               false},
                                  true, false, Actor{"test", "admin", "owner"}, "{}"),
                access::UserWrite::kStored);
    }
    // The owner "admin" exists only in these settings and gets no row among the stored users.
    access::AccessSettings settings;
    settings.ownerName = "admin";
    settings.ownerPassword = "s3cret";
    settings.failuresPerMinute = 0;
    authenticator_ = std::make_shared<access::Authenticator>(database_, settings);
    // A plain pointer that owns nothing; the member authenticator_ keeps the object alive for the
    // whole test.
    shop_.access = authenticator_.get();
    ASSERT_TRUE(shop::registerRoutes(router_, shop_, authenticator_));
  }

  Served send(const std::string& method, const std::string& target, const Fields& fields = {},
              const std::string& body = "", bool secure = false) {
    http::Request request;
    request.method = method;
    request.target = target;
    // Splits the target at its first "?": "/api/v1/users?limit=2" gives that path and the query
    // "limit=2". Without a "?" find() returns npos, and substr() then takes the whole target as
    // the path.
    const std::size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) {
      request.rawQuery = target.substr(question + 1);
      request.hasQuery = true;
    }
    request.remoteAddress = "192.0.2.1:4000";
    request.secure = secure;
    for (const auto& [name, value] : fields) request.headers.add(name, value);
    request.setBody(body);
    http::ResponseWriter response(nullptr, method, 11, true);
    router_.handler()(request, response);
    return {response.status(), response.header(), response.body()};
  }

  // Members are built in this order, and shop_ refers to database_, so database_ has to stay in
  // front. Both exist before SetUp runs, which is why shop_ can name folders that are only created
  // there.
  SqliteDatabase database_{path_};
  shop::Shop shop_{database_, dir_.file("uploads"), dir_.file("www")};
  std::shared_ptr<access::Authenticator> authenticator_;
  http::Router router_;
};

}  // namespace possum::testing
