/*
 * Checks how a query string becomes the limit and offset of a listing, with defaults for what is
 * absent or unreadable.
 */
#include "shop/paging.h"

#include <gtest/gtest.h>

#include <limits>

namespace possum::shop {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(Paging, PageWindows) {
  // The offset is (page - 1) * pageSize, so page 3 of 20 gives 40 and page 0 gives -100. The first
  // of two equal keys wins. Numbers too large become kMax, where the product wraps around; numbers
  // too small fall back to the default.
  const struct {
    const char* query;
    int64_t limit, offset;
  } cases[] = {
      {"", 100, 0},
      {"page=3&pageSize=20", 20, 40},
      {"page=abc", 100, 0},
      {"pageSize=1.5", 100, 0},
      {"page=0", 100, -100},
      {"page=-2&pageSize=10", 10, -30},
      {"pageSize=0", 0, 0},
      {"pageSize=-5&page=3", -5, -10},
      {"page=1&page=5", 100, 0},
      {"pagesize=5", 100, 0},
      {"page=2;pageSize=10", 10, 10},
      {"page=99999999999999999999", 100, static_cast<int64_t>(100 * (static_cast<uint64_t>(kMax) - 1))},
      {"page=-99999999999999999999", 100, 0},
      {"pageSize=99999999999999999999", kMax, 0},
      {"pageSize=-99999999999999999999", 100, 0},
      {"page=%2B2&pageSize=%2B10", 10, 10},
      {"page=+2", 100, 0},  // a plus is a blank, and " 2" is no number
  };
  for (const auto& c : cases) {
    PageWindow window = pageWindow(c.query);
    EXPECT_EQ(window.limit, c.limit) << c.query;
    EXPECT_EQ(window.offset, c.offset) << c.query;
  }
}

}  // namespace
}  // namespace possum::shop
