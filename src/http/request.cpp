/*
 * Reads a request's body through the installed reader on demand and keeps the result for later
 * calls.
 */
#include "http/request.h"

namespace possum::http {

const BodyResult& Request::readBody() {
  if (!body_) {
    if (reader_) {
      body_ = reader_();
    } else {
      body_ = BodyResult{true, {}, {}};
    }
  }
  return *body_;
}

void Request::setBody(std::string body) {
  // Drops a result already kept, so the next readBody() gives the new bytes.
  body_.reset();
  reader_ = [body = std::move(body)] { return BodyResult{true, body, {}}; };
}

}  // namespace possum::http
