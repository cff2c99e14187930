#include "http/basic_auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/base64.h"

namespace possum::http {
namespace {

TEST(Base64, DecodesStrictStandardAlphabet) {
  const struct {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"dTpw", "u:p"},
      {"dTo=", "u:"},
      {"dQ==", "u"},
      {"YWRtaW46Y2hhbmdlLW1l", "admin:change-me"},
      {"Pz8/Pz4+", "?\?\?\?>>"},
      {"dTo", std::nullopt},
      {"dQ=", std::nullopt},
      {"dQ", std::nullopt},
      {"dT\r\no=", "u:"},
      {"\r\ndTpw\n", "u:p"},
      {"dT o=", std::nullopt},
      {"dTo=dTpw", std::nullopt},
      {"d===", std::nullopt},
      {"====", std::nullopt},
      {"dQ=a", std::nullopt},
      {"dTo-", std::nullopt},
      {"dTo_", std::nullopt},
      {"dTo=\t", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBase64(c.in), c.out) << "input: " << c.in;
}

TEST(ConstantTimeEquals, EqualOnlyForSameLengthAndBytes) {
  const struct {
    const char* given;
    const char* required;
    bool equal;
  } cases[] = {
      {"admin", "admin", true}, {"", "", true},          {"admin", "admiN", false},
      {"admi", "admin", false}, {"adminx", "admin", false}, {"", "admin", false},
      {"x", "", false},         {"Admin", "admin", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(constantTimeEquals(c.given, c.required), c.equal)
        << "given: " << c.given << " required: " << c.required;
  // Bytes after a shared prefix of NULs still count.
  EXPECT_FALSE(constantTimeEquals(std::string("a\0", 2), "a"));
}

std::optional<BasicCredentials> credentialsOf(const char* authorization) {
  Headers headers;
  if (authorization != nullptr) headers.add("Authorization", authorization);
  return parseBasicCredentials(headers);
}

TEST(BasicCredentials, ParsesSchemeBase64AndFirstColon) {
  const struct {
    const char* field;
    bool present;
    const char* username;
    const char* password;
  } cases[] = {
      {"Basic YWRtaW46Y2hhbmdlLW1l", true, "admin", "change-me"},
      {"basic YWRtaW46Y2hhbmdlLW1l", true, "admin", "change-me"},
      {"BASIC YWRtaW46Y2hhbmdlLW1l", true, "admin", "change-me"},
      {"Basic YTpiOmM=", true, "a", "b:c"},  // a:b:c
      {"Basic Og==", true, "", ""},           // :
      {"Basic OnB3", true, "", "pw"},         // :pw
      {"Basic dTo=", true, "u", ""},          // u:
      {"Basic  YWRtaW46Y2hhbmdlLW1l", false, "", ""},
      {"Basic YWRtaW46Y2hhbmdlLW1", false, "", ""},
      {"Basic dQ==", false, "", ""},  // no colon
      {"Basic ", false, "", ""},      // decodes to nothing, no colon
      {"Basic", false, "", ""},
      {"Basi", false, "", ""},
      {"", false, "", ""},
      {"Bearer YWRtaW46Y2hhbmdlLW1l", false, "", ""},
      {"Basic\tYWRtaW46Y2hhbmdlLW1l", false, "", ""},
      {"BasicYWRtaW46Y2hhbmdlLW1l", false, "", ""},
      {nullptr, false, "", ""},
  };
  for (const auto& c : cases) {
    const char* shown = c.field ? c.field : "(no field)";
    std::optional<BasicCredentials> got = credentialsOf(c.field);
    ASSERT_EQ(got.has_value(), c.present) << "field: " << shown;
    if (!got) continue;
    EXPECT_EQ(got->username, c.username) << "field: " << shown;
    EXPECT_EQ(got->password, c.password) << "field: " << shown;
  }
}

TEST(BasicCredentials, OnlyTheFirstAuthorizationFieldCounts) {
  Headers headers;
  headers.add("authorization", "Basic Og==");
  headers.add("Authorization", "Basic YWRtaW46Y2hhbmdlLW1l");
  std::optional<BasicCredentials> got = parseBasicCredentials(headers);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->username, "");
}

constexpr const char* kRealm = "Please use basic authentication for this site";

struct Outcome {
  bool ran;
  int status;
  std::string challenge;
  std::string body;
  bool bodyRead;
  std::string userSeen;  // the user name the inner handler was told
};

Outcome call(const std::string& user, const std::string& password, const char* authorization) {
  bool ran = false;
  std::string userSeen;
  Handler protectedHandler = BasicAuth(
      [&](Request& r, ResponseWriter& w) {
        ran = true;
        userSeen = r.user;
        w.write("inner");
      },
      user, password, kRealm);
  Request request;
  request.method = "POST";
  request.target = request.path = "/stock";
  if (authorization != nullptr) request.headers.add("Authorization", authorization);
  request.setBody("[]");
  ResponseWriter response(nullptr, request.method, 11, true);
  protectedHandler(request, response);
  const std::string* challenge = response.header().find("Www-Authenticate");
  return {ran, response.status(), challenge ? *challenge : "", response.body(),
          request.bodyWasRead(), userSeen};
}

TEST(BasicAuth, LetsThroughOnlyTheRightUserAndPassword) {
  const struct {
    const char* user;
    const char* password;
    const char* field;
    bool allowed;
  } cases[] = {
      {"admin", "change-me", "Basic YWRtaW46Y2hhbmdlLW1l", true},
      {"admin", "change-me", "basic YWRtaW46Y2hhbmdlLW1l", true},
      {"admin", "change-me", "BASIC YWRtaW46Y2hhbmdlLW1l", true},
      {"admin", "change-me", "Basic  YWRtaW46Y2hhbmdlLW1l", false},
      {"admin", "change-me", "Basic YWRtaW46Y2hhbmdlLW1", false},
      {"admin", "change-me", "Basic YWRtaW46Y2hhbmdl", false},        // admin:change
      {"admin", "change-me", "Basic YWRtaW46Y2hhbmdlLW1lIA==", false},  // admin:change-me + blank
      {"admin", "change-me", "Basic QWRtaW46Y2hhbmdlLW1l", false},    // Admin:change-me
      {"admin", "change-me", "Basic Og==", false},
      {"admin", "change-me", nullptr, false},
      {"a", "b:c", "Basic YTpiOmM=", true},
      {"a", "b", "Basic YTpiOmM=", false},
      {"", "", "Basic Og==", true},
      {"", "", nullptr, false},
      {"", "", "Basic ", false},
  };
  for (const auto& c : cases) {
    Outcome o = call(c.user, c.password, c.field);
    const char* shown = c.field ? c.field : "(no field)";
    EXPECT_EQ(o.ran, c.allowed) << "field: " << shown << " user: " << c.user;
    if (c.allowed) {
      EXPECT_EQ(o.status, 200) << "field: " << shown;
      EXPECT_EQ(o.body, "inner") << "field: " << shown;
      EXPECT_EQ(o.userSeen, c.user) << "field: " << shown;
      EXPECT_EQ(o.challenge, "") << "field: " << shown;
    } else {
      EXPECT_EQ(o.status, 401) << "field: " << shown;
      EXPECT_EQ(o.body, "Unauthorised.\n") << "field: " << shown;
      EXPECT_EQ(o.challenge, "Basic realm=\"" + std::string(kRealm) + "\"") << "field: " << shown;
      EXPECT_FALSE(o.bodyRead) << "field: " << shown;
    }
  }
}

TEST(BasicAuth, RefusalSetsNoContentTypeOfItsOwn) {
  bool ran = false;
  Handler h = BasicAuth([&ran](Request&, ResponseWriter&) { ran = true; }, "u", "p", "r");
  Request request;
  request.method = "GET";
  ResponseWriter response(nullptr, "GET", 11, true);
  h(request, response);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(response.header().contains("Content-Type"));
  EXPECT_EQ(*response.header().find("WWW-Authenticate"), "Basic realm=\"r\"");
}

}  // namespace
}  // namespace possum::http
