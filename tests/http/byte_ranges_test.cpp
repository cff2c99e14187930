#include "http/byte_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace possum::http {
namespace {

// "whole", "malformed", "none", or the ranges as "start+length ..."
std::string describe(const RangeRequest& r) {
  switch (r.kind) {
    case RangeRequest::Kind::kWhole: return "whole";
    case RangeRequest::Kind::kMalformed: return "malformed";
    case RangeRequest::Kind::kNoOverlap: return "none";
    case RangeRequest::Kind::kRanges: break;
  }
  std::string out;
  for (const ByteRange& range : r.ranges) {
    if (!out.empty()) out += ' ';
    out += std::to_string(range.start) + "+" + std::to_string(range.length);
  }
  return out;
}

TEST(ByteRanges, ParsesAgainstTheFileSize) {
  const struct {
    const char* field;
    uint64_t size;
    const char* expected;
  } cases[] = {
      {"", 100, "whole"},
      {"bytes=0-9", 100, "0+10"},
      {"bytes=0-0", 100, "0+1"},
      {"bytes=90-", 100, "90+10"},
      {"bytes=-10", 100, "90+10"},
      {"bytes=-1000", 100, "0+100"},
      {"bytes=95-1000", 100, "95+5"},
      {"bytes=99-99", 100, "99+1"},
      {"bytes=0-99", 100, "0+100"},
      {"BYTES=0-9", 100, "0+10"},
      {"bytes= 0 - 9 ", 100, "0+10"},
      {"bytes=0-9,20-29", 100, "0+10 20+10"},
      {"bytes=20-29, 0-9", 100, "20+10 0+10"},
      {"bytes=0-9,,20-29,", 100, "0+10 20+10"},
      {"bytes=0-9,100-200", 100, "0+10"},
      // Past the end.
      {"bytes=100-", 100, "none"},
      {"bytes=100-200", 100, "none"},
      {"bytes=100-,200-", 100, "none"},
      {"bytes=-0", 100, "none"},
      {"bytes=0-", 0, "none"},
      {"bytes=-5", 0, "none"},
      // Malformed.
      {"bytes=9-0", 100, "malformed"},
      {"bytes=abc", 100, "malformed"},
      {"bytes=-", 100, "malformed"},
      {"bytes=--5", 100, "malformed"},
      {"bytes=-5-", 100, "malformed"},
      {"bytes=+5-9", 100, "malformed"},
      {"bytes=0-9x", 100, "malformed"},
      {"bytes=0-9,x", 100, "malformed"},
      {"bytes=100-,x", 100, "malformed"},
      {"bytes=99999999999999999999-", 100, "malformed"},
      // Ignored: other units, no byte range set, or more bytes asked for than the file holds.
      {"items=0-9", 100, "whole"},
      {"bytes", 100, "whole"},
      {"bytes=", 100, "whole"},
      {"bytes=0-60,40-99", 100, "whole"},
      {"bytes=0-,0-", 100, "whole"},
      {"bytes=0-49,50-99", 100, "0+50 50+50"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(parseRange(c.field, c.size)), c.expected)
        << "field: " << c.field << " size: " << c.size;
}

TEST(ByteRanges, ContentRangeNamesFirstAndLastByte) {
  EXPECT_EQ((ByteRange{0, 10}.contentRange(100)), "bytes 0-9/100");
  EXPECT_EQ((ByteRange{99, 1}.contentRange(100)), "bytes 99-99/100");
}

}  // namespace
}  // namespace possum::http
