// The Authorization field of a request, as the credential check in front of every protected
// route reads it: Base64, the "Basic" scheme, the user name and password split, the comparison,
// and the decision to run the protected handler.
//
// Input: one Authorization field value per line (several fields of that name may arrive).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "http/base64.h"
#include "http/basic_auth.h"
#include "http/headers.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace {

constexpr std::string_view kUser = "till";
// The colon in the password makes the place of the split matter: "till:se:cret" gives this pair
// only when it is divided at the first colon.
constexpr std::string_view kPassword = "se:cret";

std::string encodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each round packs up to three bytes into 24 bits, with zeros for missing ones, and emits four
  // characters. The single byte "M" (0x4D) gives n = 1 and bits = 0x4D0000, so indexes 19 and 16
  // yield "TQ", and the two positions beyond n become "==".
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - at);
    uint32_t bits = 0;
    for (size_t i = 0; i < 3; ++i)
      bits = bits << 8 | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u);
    for (size_t i = 0; i < 4; ++i)
      out += i <= n ? kAlphabet[bits >> (18 - 6 * i) & 0x3F] : '=';
  }
  return out;
}

std::string withoutLineEnds(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

void checkBase64(std::string_view text) {
  std::optional<std::string> decoded = possum::http::decodeBase64(text);
  if (!decoded) return;
  const std::string encoded = encodeBase64(*decoded);
  // Only lengths are compared, since different texts can stand for the same bytes: "TR==" and
  // "TQ==" differ just in bits that padding leaves unused. Line ends are left out of the count
  // because the encoder writes none.
  FUZZ_CHECK(encoded.size() == withoutLineEnds(text).size());
  FUZZ_CHECK(possum::http::decodeBase64(encoded) == decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = possum::fuzz::asText(data, size);
  std::vector<std::string_view> values;
  // takeUntil shortens input on each pass, so the loop ends; anything after the sixteenth value is
  // ignored.
  while (!input.empty() && values.size() < 16)
    values.push_back(possum::fuzz::takeUntil(input, '\n'));

  possum::http::Headers headers;
  for (std::string_view value : values) {
    headers.add("Authorization", std::string(value));
    checkBase64(value);
    // Skips as many characters as "Basic " has, so that the encoded part is also tried without its
    // scheme. A value of exactly six characters gives an empty text.
    if (value.size() >= 6) checkBase64(value.substr(6));
  }
  if (values.size() >= 2) {
    FUZZ_CHECK(possum::http::constantTimeEquals(values[0], values[1]) == (values[0] == values[1]));
  }

  const std::optional<possum::http::BasicCredentials> credentials =
      possum::http::parseBasicCredentials(headers);
  if (credentials) {
    FUZZ_CHECK(credentials->username.find(':') == std::string::npos);
    possum::http::Headers again;
    // The lower-case field name and scheme also require both to be matched without regard to case.
    again.add("authorization",
              "basic " + encodeBase64(credentials->username + ":" + credentials->password));
    std::optional<possum::http::BasicCredentials> reread =
        possum::http::parseBasicCredentials(again);
    FUZZ_CHECK(reread && reread->username == credentials->username &&
               reread->password == credentials->password);
  }

  // The protected handler runs for the right credentials and for nothing else.
  bool ran = false;
  possum::http::Handler guarded = possum::http::BasicAuth(
      [&ran](possum::http::Request&, possum::http::ResponseWriter&) { ran = true; },
      std::string(kUser), std::string(kPassword), "fuzz");
  possum::http::Request request;
  request.method = "GET";
  request.headers = headers;
  possum::http::ResponseWriter response(nullptr, "GET", 11, true);
  guarded(request, response);
  // Derived from the parsed credentials with plain comparisons, so the check below catches both a
  // wrong admission and a wrong refusal.
  const bool rightCredentials =
      credentials && credentials->username == kUser && credentials->password == kPassword;
  FUZZ_CHECK(ran == rightCredentials);
  if (!ran) {
    FUZZ_CHECK(response.status() == 401);
    FUZZ_CHECK(response.header().contains("WWW-Authenticate"));
  }
  return 0;
}
