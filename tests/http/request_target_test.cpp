/*
 * Checks percent decoding and the splitting of a request target into path and query. The path
 * comes back decoded but the query stays raw, so a broken escape refuses the target only when it
 * stands in the path: /bad%zz fails, while /a%20b?x=%zz is taken.
 */
#include "http/request_target.h"

#include "http/query.h"

#include <gtest/gtest.h>

namespace possum::http {
namespace {

// A plus sign stays as it is here, unlike in parseQuery, which reads it as a blank.
TEST(PercentDecode, DecodesEscapesAndRejectsBrokenOnes) {
  const struct {
    const char* in;
    // An empty string is a valid result, distinct from refusal. The one expected for %00 is built
    // with an explicit length, because a plain literal would end at its null byte.
    std::optional<std::string> out;
  } cases[] = {
      {"/plain", "/plain"},
      {"/a%20b", "/a b"},
      {"/%41%62", "/Ab"},
      {"/%c3%a4", "/\xc3\xa4"},
      {"/%2F", "//"},
      {"/%2f%2E", "//."},
      {"/a+b", "/a+b"},
      {"%00", std::string("\0", 1)},
      {"/100%", std::nullopt},
      {"/%4", std::nullopt},
      {"/%zz", std::nullopt},
      {"/%g1", std::nullopt},
      {"/%1g", std::nullopt},
      {"%", std::nullopt},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in), c.out) << "input: " << c.in;
}

TEST(RequestTarget, SplitsPathAndQueryOfEveryForm) {
  const struct {
    // The method decides how example.com:443 is read: CONNECT takes it and leaves the path empty,
    // GET refuses it.
    const char* method;
    const char* target;
    bool ok;
    const char* path;
    const char* query;
    // Tells /stock? from /stock, since the query text is empty for both.
    bool hasQuery;
  } cases[] = {
      {"GET", "/", true, "/", "", false},
      {"GET", "/stock", true, "/stock", "", false},
      {"GET", "/stock?", true, "/stock", "", true},
      {"GET", "/stock?a=1&b=%20", true, "/stock", "a=1&b=%20", true},
      {"GET", "/a%20b?x=%zz", true, "/a b", "x=%zz", true},
      {"GET", "/a?b?c", true, "/a", "b?c", true},
      {"GET", "//double", true, "//double", "", false},
      {"GET", "http://example.com/tax/3?x=1", true, "/tax/3", "x=1", true},
      {"GET", "HTTPS://example.com:8443/a%2Fb", true, "/a/b", "", false},
      {"GET", "http://example.com", true, "/", "", false},
      {"GET", "http://example.com?q", true, "/", "q", true},
      {"OPTIONS", "*", true, "*", "", false},
      {"GET", "*", true, "*", "", false},
      {"CONNECT", "example.com:443", true, "", "", false},
      {"GET", "/bad%zz", false, "", "", false},
      {"GET", "http://example.com/bad%", false, "", "", false},
      {"GET", "example.com:443", false, "", "", false},
      {"GET", "stock", false, "", "", false},
      {"GET", "", false, "", "", false},
  };
  for (const auto& c : cases) {
    std::optional<RequestTarget> t = parseRequestTarget(c.method, c.target);
    ASSERT_EQ(t.has_value(), c.ok) << c.method << " " << c.target;
    // A refused target has no fields to compare; the assertion above has already made sure that
    // this row expects the refusal.
    if (!t) continue;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->rawQuery, c.query) << c.target;
    EXPECT_EQ(t->hasQuery, c.hasQuery) << c.target;
  }
}

}  // namespace
}  // namespace possum::http
