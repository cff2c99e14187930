/*
 * Checks how a range field and a file size become the byte ranges to serve, and how one range is
 * written back as a content range value. Tables feed parseRange, and a helper flattens its result
 * into one string, so that the verdict and the ranges are compared together. Two builders make
 * fields with a chosen number of ranges, which the cap test needs because its inputs grow with
 * kMaxRanges.
 */
#include "http/byte_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace possum::http {
namespace {

// "whole", "malformed", "none", or the ranges as "start+length ..."
std::string describe(const RangeRequest& r) {
  // Three kinds carry no ranges to show and return at once. Only kRanges leaves the switch and
  // goes on to the list.
  switch (r.kind) {
    case RangeRequest::Kind::kWhole: return "whole";
    case RangeRequest::Kind::kMalformed: return "malformed";
    case RangeRequest::Kind::kNoOverlap: return "none";
    case RangeRequest::Kind::kRanges: break;
  }
  std::string out;
  for (const ByteRange& range : r.ranges) {
    // The string is empty only before the first range, so the space falls between ranges and not
    // in front.
    if (!out.empty()) out += ' ';
    out += std::to_string(range.start) + "+" + std::to_string(range.length);
  }
  return out;
}

TEST(ByteRanges, ParsesAgainstTheFileSize) {
  // Positions in a field are inclusive, so 0-9 is 10 bytes. An end beyond the file is cut: 95-1000
  // of 100 bytes leaves 95+5. Overlaps count twice: 0-60 and 40-99 ask for 61 + 60 = 121 bytes,
  // more than 100, so the whole file is sent, while 0-49 and 50-99 ask for exactly 100 and stand.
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

// "bytes=0-0,2-2,4-4,...": `count` one-byte ranges with a gap between each two.
std::string oneByteRanges(size_t count) {
  // Range i covers the single byte 2 * i, so the last one of `count` sits at 2 * (count - 1).
  std::string field = "bytes=";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) field += ',';
    field += std::to_string(2 * i) + "-" + std::to_string(2 * i);
  }
  return field;
}

// "bytes=" and `count` copies of `spec`, comma-separated.
std::string repeated(const std::string& spec, size_t count) {
  std::string field = "bytes=";
  for (size_t i = 0; i < count; ++i) field += (i > 0 ? "," : "") + spec;
  return field;
}

TEST(ByteRanges, MoreRangesThanTheCapAreIgnoredForTheWholeFile) {
  // Large enough that the ranges at the cap and one over it lie inside the file, the last at byte
  // 2 * kMaxRanges. The number of ranges then decides those cases, not the file's end.
  const uint64_t size = 4 * kMaxRanges;
  // Starts at the first position behind the last byte, so it is well formed but overlaps nothing.
  const std::string past = std::to_string(size) + "-";
  const std::string atCap = oneByteRanges(kMaxRanges);
  // Going over the cap outranks the other verdicts: a malformed element behind a full set still
  // gives "whole", but behind one range fewer it gives "malformed".
  const struct {
    const char* name;
    std::string field;
    const char* kind;
    size_t count;
  } cases[] = {
      {"at the cap", atCap, "ranges", kMaxRanges},
      {"one over", oneByteRanges(kMaxRanges + 1), "whole", 0},
      {"far over", oneByteRanges(50 * kMaxRanges), "whole", 0},
      {"empty elements are no ranges", atCap + ",,, ,", "ranges", kMaxRanges},
      {"ranges past the end count as sent", atCap + "," + past, "whole", 0},
      {"suffix ranges count", atCap + ",-5", "whole", 0},
      {"all past the end at the cap", repeated(past, kMaxRanges), "none", 0},
      {"all past the end over the cap", repeated(past, kMaxRanges + 1), "whole", 0},
      {"over the cap with a malformed one", atCap + ",x", "whole", 0},
      {"at the cap with a malformed one", oneByteRanges(kMaxRanges - 1) + ",x", "malformed", 0},
  };
  for (const auto& c : cases) {
    RangeRequest r = parseRange(c.field, size);
    std::string kind = describe(r);
    // The full list would be unwieldy here, so one word replaces it and the number of ranges is
    // compared on its own.
    if (r.kind == RangeRequest::Kind::kRanges) kind = "ranges";
    EXPECT_EQ(kind, c.kind) << "case: " << c.name;
    EXPECT_EQ(r.ranges.size(), c.count) << "case: " << c.name;
  }
}

TEST(ByteRanges, ContentRangeNamesFirstAndLastByte) {
  // The last byte is start + length - 1, here 0 + 10 - 1 = 9. The extra parentheses keep the comma
  // inside the braces from splitting the macro's arguments.
  EXPECT_EQ((ByteRange{0, 10}.contentRange(100)), "bytes 0-9/100");
  EXPECT_EQ((ByteRange{99, 1}.contentRange(100)), "bytes 99-99/100");
}

}  // namespace
}  // namespace possum::http
