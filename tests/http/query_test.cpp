/*
 * Checks the helpers that read parameters from a request: splitting a raw query, picking a value
 * by name, taking the last path segment and parsing a 64-bit integer. Bad query pairs are dropped
 * silently, while a bad integer is reported through its kind.
 */
#include "http/query.h"

#include <gtest/gtest.h>

#include <limits>

namespace possum::http {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(Query, SplitsDecodesAndSkipsBadPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // A broken escape in the name or the value drops that pair alone, so b=1 survives next to a=%zz.
  // The first equals sign splits a pair, the empty pair in && is skipped, and a name without an
  // equals sign gets an empty value.
  const struct {
    const char* raw;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1;b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=x+y%21&&c", {{"a", "x y!"}, {"c", ""}}},
      {"a=%zz&b=1", {{"b", "1"}}},
      {"a%=1&b=%4", {}},
      {"k=v=w", {{"k", "v=w"}}},
      {"%70age=2", {{"page", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseQuery(c.raw), c.pairs) << c.raw;
}

TEST(Query, FirstValueWinsAndNamesAreCaseSensitive) {
  EXPECT_EQ(firstQueryValue("page=1&page=5", "page"), "1");
  EXPECT_EQ(firstQueryValue("pagesize=5", "pageSize"), "");
  // The first page pair is dropped for its broken escape, which makes page=4 the first one left.
  EXPECT_EQ(firstQueryValue("page=%zz&page=4", "page"), "4");
}

TEST(Query, LastPathSegment) {
  // Trailing slashes are passed over before the segment is taken, so /tax/7// still gives 7, and a
  // path of slashes alone gives nothing.
  const struct {
    const char* path;
    const char* segment;
  } cases[] = {
      {"/tax/7", "7"},       {"/tax/7/", "7"},   {"/tax/7//", "7"},       {"/invoice/7/42", "42"},
      {"/invoice", "invoice"}, {"/invoice/", "invoice"}, {"/", ""},     {"", ""},
      {"/stock/X42", "X42"},
  };
  for (const auto& c : cases) EXPECT_EQ(lastPathSegment(c.path), c.segment) << c.path;
}

TEST(Query, StrictIntegers) {
  const struct {
    const char* text;
    ParsedInt::Kind kind;
    // Overflow clamps to the nearer limit: 9223372036854775808 is one above kMax and gives kMax.
    // Invalid text gives 0, so the kind must be looked at before the value is used.
    int64_t value;
  } cases[] = {
      {"7", ParsedInt::kOk, 7},
      {"+7", ParsedInt::kOk, 7},
      {"-3", ParsedInt::kOk, -3},
      {"007", ParsedInt::kOk, 7},
      {"9223372036854775807", ParsedInt::kOk, kMax},
      {"-9223372036854775808", ParsedInt::kOk, kMin},
      {"9223372036854775808", ParsedInt::kOverflow, kMax},
      {"-9223372036854775809", ParsedInt::kOverflow, kMin},
      {"99999999999999999999999", ParsedInt::kOverflow, kMax},
      {"", ParsedInt::kInvalid, 0},
      {"+", ParsedInt::kInvalid, 0},
      {"7.5", ParsedInt::kInvalid, 0},
      {"abc", ParsedInt::kInvalid, 0},
      {" 7", ParsedInt::kInvalid, 0},
      {"7 ", ParsedInt::kInvalid, 0},
      {"--7", ParsedInt::kInvalid, 0},
      {"1e2", ParsedInt::kInvalid, 0},
  };
  for (const auto& c : cases) {
    ParsedInt parsed = parseInt64(c.text);
    EXPECT_EQ(parsed.kind, c.kind) << c.text;
    EXPECT_EQ(parsed.value, c.value) << c.text;
  }
}

}  // namespace
}  // namespace possum::http
