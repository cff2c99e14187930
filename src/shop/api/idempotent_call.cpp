/*
 * Wraps a route's handler so that a keyed request sent again is answered from what was kept the
 * first time. callIdempotently checks the key, builds a claim, looks the key up, and only then
 * runs the handler against a recording writer. The handler's change claims the key through
 * Call::idempotency, and the claim's flags afterwards decide whether the recorded answer is kept,
 * gives way to a known one, or is simply passed on. The requests share one variable here, the time
 * of the next clean-up.
 */
#include "shop/api/idempotent_call.h"

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>

#include "database/idempotency_keys.h"
#include "shop/api/api_answer.h"

namespace possum::shop::api {
namespace {

// The changes a client may have to send again without knowing whether the first one arrived.
constexpr std::string_view kKeyedPatterns[] = {"sales", "sales/{number}/refunds",
                                               "products/{id}/adjustments", "users"};

// How often a server removes the keys older than kIdempotencyKeep, in passing, after keeping
// an answer: once in this while, not with every request.
constexpr int64_t kForgetEvery = 3600;
// The Unix second from which the next clean-up is due. It starts at 0, so the first answer kept
// after a start also cleans up.
std::atomic<int64_t> nextForget{0};

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool isKey(std::string_view key) {
  if (key.empty() || key.size() > kMaxIdempotencyKey) return false;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e) return false;
  }
  return true;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

// What identifies a request: SHA-256 over its method, target and body, each with its length.
std::string requestDigest(const Request& request, std::string_view body) {
  std::string content;
  for (std::string_view part :
       {std::string_view(request.method), std::string_view(request.target), body}) {
    // The lengths keep different splits apart: "ab","c" gives "2:ab", "1:c" while "a","bc" gives
    // "1:a", "2:bc". Without them both would run together from the same letters.
    content += std::to_string(part.size());
    content += ':';
    content += part;
    content += '\n';
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(content.data(), content.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    return content;  // the content itself tells requests apart as well, only longer
  }
  return hex(digest, size);
}

// Sixteen random bytes as 32 hex digits, new for each claim, so two claims of the same user, key
// and request still differ.
std::string newToken() {
  std::random_device random;
  unsigned char bytes[16];
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  return hex(bytes, sizeof bytes);
}

// One "Name: value" line per field, each ended by CRLF. answerKept splits this same form, so the
// two must change together.
std::string headerText(const http::Headers& headers) {
  std::string text;
  for (const auto& [name, value] : headers.fields()) {
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
  }
  return text;
}

void answerKept(ResponseWriter& response, const KeptRequest& kept) {
  std::string_view rest = kept.headers;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    // The split is at the first ": ", so a value that contains ": " itself stays whole. Using add
    // rather than set keeps fields that occur more than once.
    const std::size_t colon = line.find(": ");
    if (colon != std::string_view::npos) {
      response.header().add(std::string(line.substr(0, colon)),
                            std::string(line.substr(colon + 2)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  response.writeHeader(kept.status);
  response.write(kept.body);
}

// Answers from what is kept of the key; false when nothing is (the request is to be served).
bool answerKnownKey(Call& call, const IdempotencyClaim& claim) {
  KeptRequest kept;
  KeyFound found;
  {
    // The inner block ends the read session before any answer is written.
    Session session = call.shop.database.read();
    found = findIdempotencyKey(session, claim.user, claim.key, claim.at, kept);
  }
  switch (found) {
    case KeyFound::kNo: return false;
    case KeyFound::kFailed: answerDatabaseFailure(call); return true;
    case KeyFound::kYes: break;
  }
  // The digest is compared first, so another request under this key never gets the kept answer.
  // Status 0 marks a key that was claimed but has no answer kept yet.
  if (kept.request != claim.request) {
    answerError(call.response, 409,
                "this Idempotency-Key was sent before with another request; nothing was changed",
                kIdempotencyKeyField);
  } else if (kept.status == 0) {
    answerError(call.response, 409,
                "the request first sent with this Idempotency-Key has not been answered yet; "
                "nothing was changed",
                kIdempotencyKeyField);
  } else {
    answerKept(call.response, kept);
  }
  return true;
}

// Sends what the handler answered into `recorded` on to the client.
void pass(ResponseWriter& recorded, ResponseWriter& response) {
  for (const auto& [name, value] : recorded.header().fields()) response.header().add(name, value);
  // A handler that set no status leaves the client's writer to its own default.
  if (recorded.statusWasSet()) response.writeHeader(recorded.status());
  response.write(recorded.body());
}

}  // namespace

bool takesIdempotencyKey(const ApiRoute& route) {
  if (route.method != "POST") return false;
  // Patterns are compared as the route tables write them, without kApiPrefix, so a change here
  // must match the table's spelling exactly.
  for (std::string_view pattern : kKeyedPatterns) {
    if (route.pattern == pattern) return true;
  }
  return false;
}

void callIdempotently(const ApiRoute& route, Call& call) {
  // On a route that takes no key the field is not even looked at, and the request is served as if
  // it were absent.
  const std::string* key =
      takesIdempotencyKey(route) ? call.request.headers.find(kIdempotencyKeyField) : nullptr;
  if (key == nullptr) {
    route.handler(call);
    return;
  }
  if (!isKey(*key)) {
    answerError(call.response, 400,
                "an Idempotency-Key is 1 to " + std::to_string(kMaxIdempotencyKey) +
                    " printable ASCII characters",
                kIdempotencyKeyField);
    return;
  }
  // The digest covers the body, so the body has to be read before the claim can be built.
  const http::BodyResult& body = call.request.readBody();
  if (!body.ok) {
    route.handler(call);  // which refuses the body, changing nothing
    return;
  }
  IdempotencyClaim claim{call.request.user, *key, requestDigest(call.request, body.body),
                         newToken(), unixNow()};
  if (answerKnownKey(call, claim)) return;

  // The answer is held back in the recorder because claim.held is known only after the handler
  // ran, and by then nothing may have reached the client.
  ResponseWriter recorder(nullptr, call.request.method, call.request.version, true);
  // The handler gets a copy of the call that points to the claim, so that actor() hands it to the
  // journal. The claim lives on this stack frame and must outlast the handler.
  Call recorded{call.shop, call.request, recorder, call.params, call.route, &claim};
  route.handler(recorded);
  if (recorder.abandoned()) {
    call.response.abandon();
    return;
  }
  // Another request made the change with this key meanwhile: its answer, or 409.
  if (claim.held && answerKnownKey(call, claim)) return;
  const int status = recorder.status();
  // Only a 2xx answer whose change claimed the key is kept; a 400 for a bad body is just passed
  // on. A failure to keep it is ignored, since the client is still owed the answer to its change.
  if (claim.claimed && status >= 200 && status < 300) {
    Session session = call.shop.database.write();
    (void)keepIdempotentAnswer(session, claim, status, headerText(recorder.header()),
                               recorder.body());
    int64_t due = nextForget.load();
    // Of several requests that find the clean-up due, the exchange lets one through. With claim.at
    // 10000 the next is due at 13600.
    if (claim.at >= due && nextForget.compare_exchange_strong(due, claim.at + kForgetEvery)) {
      (void)forgetIdempotencyKeys(session, claim.at - kIdempotencyKeep.count());
    }
  }
  // Sent last, after the attempt to keep it, so a client that loses this answer can already ask
  // for it again.
  pass(recorder, call.response);
}

}  // namespace possum::shop::api
