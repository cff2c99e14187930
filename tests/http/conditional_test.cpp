/*
 * Checks which answer the conditional request fields lead to: failed, not modified, or go on with
 * or without the requested range. A helper turns a method and a list of fields into headers, runs
 * evaluateConditions and flattens the result into a short word, so the table reads as requests and
 * answers. The same helper with a modification time of 0 covers an unknown time, and the last test
 * calls notModifiedSince directly.
 */
#include "http/conditional.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace possum::http {
namespace {

constexpr std::time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
// HTTP dates count whole seconds, so the neighbours one second before and after are the closest
// values that can tell "equal" from "earlier" and "later".
constexpr const char* kAtModified = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kAfter = "Sun, 06 Nov 1994 08:49:38 GMT";

// Fields are added in the order given. The word "whole" marks a request that proceeds but whose
// range must be ignored.
std::string outcome(std::string_view method, std::vector<std::pair<std::string, std::string>> fields,
                    std::time_t modified = kModified) {
  Headers headers;
  for (auto& [name, value] : fields) headers.add(name, value);
  ConditionalOutcome o = evaluateConditions(method, headers, modified);
  switch (o.kind) {
    case ConditionalOutcome::Kind::kFailed: return "412";
    case ConditionalOutcome::Kind::kNotModified: return "304";
    case ConditionalOutcome::Kind::kProceed: return o.rangeAllowed ? "go" : "go, whole";
  }
  // Reached only if the kind holds none of the three enumerators; it gives every path a return
  // value.
  return "?";
}

TEST(Conditional, PreconditionsInOrder) {
  // A "*" counts behind a well-formed tag but not behind garbage, and an empty If-Match acts as if
  // absent. A matching If-None-Match gives 304 for GET and HEAD but 412 for POST.
  const struct {
    const char* method;
    std::vector<std::pair<std::string, std::string>> fields;
    const char* expected;
  } cases[] = {
      {"GET", {}, "go"},
      // If-Match: no entity tag is ever sent, so only "*" holds.
      {"GET", {{"If-Match", "*"}}, "go"},
      {"PUT", {{"If-Match", "\"abc\""}}, "412"},
      {"GET", {{"If-Match", "\"a\", *"}}, "go"},
      {"GET", {{"If-Match", "W/\"a\""}}, "412"},
      {"GET", {{"If-Match", "garbage, *"}}, "412"},
      {"GET", {{"If-Match", ""}}, "go"},
      // If-Unmodified-Since, only without If-Match.
      {"GET", {{"If-Unmodified-Since", kAtModified}}, "go"},
      {"GET", {{"If-Unmodified-Since", kAfter}}, "go"},
      {"POST", {{"If-Unmodified-Since", kBefore}}, "412"},
      {"GET", {{"If-Unmodified-Since", "yesterday"}}, "go"},
      {"GET", {{"If-Match", "*"}, {"If-Unmodified-Since", kBefore}}, "go"},
      // If-None-Match: only "*" matches.
      {"GET", {{"If-None-Match", "*"}}, "304"},
      {"HEAD", {{"If-None-Match", "*"}}, "304"},
      {"POST", {{"If-None-Match", "*"}}, "412"},
      {"GET", {{"If-None-Match", "\"abc\""}}, "go"},
      {"GET", {{"If-None-Match", "\"abc\", *"}}, "304"},
      // If-Modified-Since: GET and HEAD only, and not next to If-None-Match.
      {"GET", {{"If-Modified-Since", kAtModified}}, "304"},
      {"HEAD", {{"If-Modified-Since", kAfter}}, "304"},
      {"GET", {{"If-Modified-Since", kBefore}}, "go"},
      {"POST", {{"If-Modified-Since", kAfter}}, "go"},
      {"GET", {{"If-Modified-Since", "not a date"}}, "go"},
      {"GET", {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kAfter}}, "go"},
      // A failed precondition comes before a 304.
      {"GET", {{"If-Unmodified-Since", kBefore}, {"If-Modified-Since", kAfter}}, "412"},
      // If-Range: a date equal to the modification time keeps the range.
      {"GET", {{"If-Range", kAtModified}}, "go"},
      {"GET", {{"If-Range", kAfter}}, "go, whole"},
      {"GET", {{"If-Range", kBefore}}, "go, whole"},
      {"GET", {{"If-Range", "\"abc\""}}, "go, whole"},
      {"GET", {{"If-Range", "junk"}}, "go, whole"},
      {"POST", {{"If-Range", kBefore}}, "go"},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the failure message is built from the method and its fields.
    std::string shown = c.method;
    for (const auto& [name, value] : c.fields) shown += " " + name + ": " + value + ";";
    EXPECT_EQ(outcome(c.method, c.fields), c.expected) << shown;
  }
}

TEST(Conditional, UnknownModificationTimeVoidsTheDateConditions) {
  // A time of 0 stands for unknown. Compared as a real date it would lie before kAfter and wrongly
  // give 304. If-Range cannot be confirmed without a time, so there the whole file is sent.
  EXPECT_EQ(outcome("GET", {{"If-Modified-Since", kAfter}}, 0), "go");
  EXPECT_EQ(outcome("GET", {{"If-Unmodified-Since", kBefore}}, 0), "go");
  EXPECT_EQ(outcome("GET", {{"If-Range", kAtModified}}, 0), "go, whole");
}

TEST(Conditional, FolderListingHonoursIfModifiedSinceOnly) {
  Headers headers;
  headers.add("If-Modified-Since", kAtModified);
  EXPECT_TRUE(notModifiedSince("GET", headers, kModified));
  EXPECT_TRUE(notModifiedSince("HEAD", headers, kModified));
  EXPECT_FALSE(notModifiedSince("POST", headers, kModified));
  // One second newer than the client's date is enough to send the listing again.
  EXPECT_FALSE(notModifiedSince("GET", headers, kModified + 1));
  EXPECT_FALSE(notModifiedSince("GET", Headers(), kModified));
}

}  // namespace
}  // namespace possum::http
