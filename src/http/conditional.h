// Conditional requests against a resource that has a modification time and no entity tag.
#pragma once

#include <ctime>
#include <string_view>

#include "http/headers.h"

namespace possum::http {

struct ConditionalOutcome {
  enum class Kind {
    kProceed,      // answer normally
    kNotModified,  // 304
    kFailed,       // 412
  };
  Kind kind = Kind::kProceed;
  // Whether a Range field may be honoured: false when an If-Range names another version.
  bool rangeAllowed = true;
};

// Evaluates If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since and If-Range in the
// order HTTP prescribes, for a resource last modified at `modified` (whole seconds; 0 when
// unknown, which makes the date conditions void). No entity tag is ever sent, so If-Match holds
// only for "*" and If-None-Match fails only for "*". Unparseable dates are ignored. A 304 is
// only for GET and HEAD; other methods get 412 where a GET would get 304.
ConditionalOutcome evaluateConditions(std::string_view method, const Headers& headers,
                                      std::time_t modified);

// If-Modified-Since alone, as a folder listing honours it: true when a GET or HEAD carries a
// date not earlier than `modified`.
bool notModifiedSince(std::string_view method, const Headers& headers, std::time_t modified);

}  // namespace possum::http
