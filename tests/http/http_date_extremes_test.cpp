// Dates of time stamps at the far ends of what a file system can hold: a tmpfs file may carry
// any 64-bit modification time, and its Last-Modified field must still be written.
#include <gtest/gtest.h>

#include <ctime>

#include "http/http_date.h"

namespace possum::http {
namespace {

TEST(HttpDateExtremes, FormatsTimeStampsWhoseYearFillsAnInt) {
  const struct {
    std::time_t when;
    const char* text;
  } cases[] = {
      // tm_year + 1900 no longer fits an int here.
      {67767976466633600, "Fri, 21 May 2147483655 22:13:20 GMT"},
      {67768036191676799, "Wed, 31 Dec 2147485547 23:59:59 GMT"},  // the last second gmtime takes
      {-62135596800, "Mon, 01 Jan 0001 00:00:00 GMT"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatHttpDate(c.when), c.text) << "time: " << c.when;
}

}  // namespace
}  // namespace possum::http
