/*
 * Turns a listing's query text into a limit and offset, using defaults instead of refusing bad
 * input.
 */
#include "shop/paging.h"

#include "http/query.h"

namespace possum::shop {

int64_t pagingValue(std::string_view text, int64_t fallback) {
  http::ParsedInt parsed = http::parseInt64(text);
  if (parsed.kind == http::ParsedInt::kOk) return parsed.value;
  // The sign of the parsed value tells which end of the range was passed.
  if (parsed.kind == http::ParsedInt::kOverflow && parsed.value > 0) return parsed.value;
  return fallback;
}

PageWindow pageWindow(std::string_view rawQuery) {
  PageWindow window;
  // page=3&pageSize=20 gives offset 20 * 2 = 40; page=0 gives -20.
  int64_t page = pagingValue(http::firstQueryValue(rawQuery, "page"), 1);
  window.limit = pagingValue(http::firstQueryValue(rawQuery, "pageSize"), 100);
  // Unsigned arithmetic wraps where signed overflow would be undefined.
  window.offset = static_cast<int64_t>(static_cast<uint64_t>(window.limit) *
                                       (static_cast<uint64_t>(page) - 1u));
  return window;
}

}  // namespace possum::shop
