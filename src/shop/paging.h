// The paging of the shop's listings: which window of the stored records a query asks for.
#pragma once

#include <cstdint>
#include <string_view>

namespace possum::shop {

// A paging parameter: a number that parses is used as it is (zero and negative included), a
// positive number beyond the 64-bit range counts as the largest one, and anything else, a
// negative overflow included, gives `fallback`.
int64_t pagingValue(std::string_view text, int64_t fallback);

struct PageWindow {
  int64_t limit = 0;
  int64_t offset = 0;
};

// "page" (default 1) and "pageSize" (default 100) of a query; offset = pageSize * (page - 1)
// in 64-bit arithmetic that wraps around.
PageWindow pageWindow(std::string_view rawQuery);

}  // namespace possum::shop
