// A request line's method and target, taken apart as the connection and the handlers do:
// target parsing, path cleaning, the route decision over the server's route table, query
// parameters, page windows and the id in the last path segment.
//
// Input: "<method> <target>"; without a blank the whole input is a GET target.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/clean_path.h"
#include "http/query.h"
#include "http/request_target.h"
#include "http/router.h"
#include "shop/paging.h"
#include "shop/routes.h"

namespace {

using possum::http::RouteDecision;
using possum::http::Router;

const Router& routes() {
  static const Router* router = [] {
    auto* r = new Router;
    for (const possum::shop::Route& route : possum::shop::routes())
      FUZZ_CHECK(r->add(std::string(route.pattern), [](auto&, auto&) {}));
    return r;
  }();
  return *router;
}

bool isCleanPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find("//") != std::string_view::npos) return false;
  std::string_view rest = path.substr(1);
  while (!rest.empty()) {
    std::string_view element = possum::fuzz::takeUntil(rest, '/');
    if (element == "." || element == "..") return false;
  }
  return true;
}

// A Location value must be one header line, and must not read as a link to another host.
bool isSafeLocation(std::string_view location) {
  for (char c : location) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
  }
  return location.starts_with("/") && !location.starts_with("//") &&
         !location.starts_with("/\\");
}

void checkCleanPath(std::string_view path) {
  const std::string cleaned = possum::http::cleanPath(path);
  FUZZ_CHECK(isCleanPath(cleaned));
  FUZZ_CHECK(possum::http::cleanPath(cleaned) == cleaned);
  FUZZ_CHECK(cleaned.size() <= path.size() + 1);
}

void checkDecision(std::string_view method, std::string_view target,
                   const possum::http::RequestTarget& parsed) {
  const RouteDecision decision = routes().decide(method, target, parsed.path, parsed.rawQuery);
  switch (decision.action) {
    case RouteDecision::Action::kServe:
      FUZZ_CHECK(decision.route < routes().size());
      break;
    case RouteDecision::Action::kRedirect: {
      FUZZ_CHECK(isSafeLocation(decision.location));
      // The client that follows the redirect must be served at once, not sent on again.
      std::optional<possum::http::RequestTarget> next =
          possum::http::parseRequestTarget("GET", decision.location);
      FUZZ_CHECK(next.has_value());
      FUZZ_CHECK(next->hasQuery == !parsed.rawQuery.empty());
      const RouteDecision followed =
          routes().decide("GET", decision.location, next->path, next->rawQuery);
      FUZZ_CHECK(followed.action == RouteDecision::Action::kServe);
      break;
    }
    case RouteDecision::Action::kNotFound:
      // The table has a "/" route, which every clean path begins with.
      FUZZ_CHECK(method == "CONNECT");
      break;
    case RouteDecision::Action::kAsteriskOptions:
    case RouteDecision::Action::kAsteriskRefused:
      FUZZ_CHECK(target == "*");
      break;
  }
}

// parseInt64 against the standard library's reading of the same digits.
void checkParseInt64(std::string_view text) {
  const possum::http::ParsedInt parsed = possum::http::parseInt64(text);
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    FUZZ_CHECK(parsed.kind == possum::http::ParsedInt::kInvalid);
    return;
  }
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  int64_t expected = 0;
  auto [end, error] =
      std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), expected);
  if (error == std::errc::result_out_of_range) {
    FUZZ_CHECK(parsed.kind == possum::http::ParsedInt::kOverflow);
    FUZZ_CHECK(parsed.value == (negative ? INT64_MIN : INT64_MAX));
  } else {
    FUZZ_CHECK(error == std::errc() && end == signedDigits.data() + signedDigits.size());
    FUZZ_CHECK(parsed.kind == possum::http::ParsedInt::kOk);
    FUZZ_CHECK(parsed.value == expected);
  }
}

void checkQuery(std::string_view rawQuery) {
  for (const auto& [name, value] : possum::http::parseQuery(rawQuery)) {
    (void)name;
    checkParseInt64(value);
  }
  const possum::shop::PageWindow window = possum::shop::pageWindow(rawQuery);
  const int64_t page =
      possum::shop::pagingValue(possum::http::firstQueryValue(rawQuery, "page"), 1);
  FUZZ_CHECK(static_cast<uint64_t>(window.offset) ==
             static_cast<uint64_t>(window.limit) * (static_cast<uint64_t>(page) - 1u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = possum::fuzz::asText(data, size);
  std::string_view method = "GET";
  if (input.find(' ') != std::string_view::npos) method = possum::fuzz::takeUntil(input, ' ');
  const std::string_view target = input;

  checkCleanPath(target);
  std::optional<possum::http::RequestTarget> parsed =
      possum::http::parseRequestTarget(method, target);
  if (!parsed) return 0;
  checkCleanPath(parsed->path);
  checkDecision(method, target, *parsed);
  checkQuery(parsed->rawQuery);

  const std::string segment = possum::http::lastPathSegment(parsed->path);
  FUZZ_CHECK(segment.find('/') == std::string::npos);
  checkParseInt64(segment);
  return 0;
}
