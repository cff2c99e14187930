// The conditional request fields and the HTTP dates inside them, against a resource of any
// modification time: dates read back as they were written, a 304 only ever answers GET and
// HEAD, and the folder listing's shortcut agrees with the full evaluation.
//
// Input: the method on the first line, the modification time in seconds on the second (a line
// that is not a number means Sun, 06 Nov 1994 08:49:37 GMT), then one "Name: value" field per
// line.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/conditional.h"
#include "http/headers.h"
#include "http/http_date.h"

namespace {

using possum::http::ConditionalOutcome;

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

void checkDate(std::string_view text) {
  std::optional<std::time_t> when = possum::http::parseHttpDate(text);
  if (!when) return;
  const std::string written = possum::http::formatHttpDate(*when);
  FUZZ_CHECK(possum::http::parseHttpDate(written) == when);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = possum::fuzz::asText(data, size);
  const std::string_view method = trimBlanks(possum::fuzz::takeUntil(input, '\n'));
  const std::string_view modifiedLine = trimBlanks(possum::fuzz::takeUntil(input, '\n'));
  int64_t modified = 784111777;
  int64_t parsed = 0;
  auto [end, error] =
      std::from_chars(modifiedLine.data(), modifiedLine.data() + modifiedLine.size(), parsed);
  if (error == std::errc() && end == modifiedLine.data() + modifiedLine.size()) modified = parsed;

  // Last-Modified of a file with any time stamp the file system can hold.
  const std::string lastModified = possum::http::formatHttpDate(static_cast<std::time_t>(modified));
  FUZZ_CHECK(lastModified.size() >= 29);

  possum::http::Headers headers;
  while (!input.empty()) {
    std::string_view line = possum::fuzz::takeUntil(input, '\n');
    std::string_view name = possum::fuzz::takeUntil(line, ':');
    const std::string_view value = trimBlanks(line);
    headers.add(std::string(name), std::string(value));
    checkDate(value);
  }

  const auto when = static_cast<std::time_t>(modified);
  const ConditionalOutcome outcome = possum::http::evaluateConditions(method, headers, when);
  const bool getOrHead = method == "GET" || method == "HEAD";
  if (outcome.kind == ConditionalOutcome::Kind::kNotModified) FUZZ_CHECK(getOrHead);

  const bool notModified = possum::http::notModifiedSince(method, headers, when);
  if (notModified) FUZZ_CHECK(getOrHead);
  if (!headers.contains("If-Match") && !headers.contains("If-Unmodified-Since") &&
      !headers.contains("If-None-Match")) {
    FUZZ_CHECK(notModified == (outcome.kind == ConditionalOutcome::Kind::kNotModified));
  }
  return 0;
}
