// The Range request field: which parts of a file of known size a client asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace possum::http {

// The most ranges one Range field may ask for. Clients that fetch pieces of a document (page
// by page, or a media player seeking) ask for a few dozen at most, while a 1 MiB header holds
// room for hundreds of thousands, each costing a part head and a system call to send. A field
// with more is ignored, as a server may, and the whole file goes out once.
constexpr std::size_t kMaxRanges = 200;

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;  // never 0 in a parsed range

  // "bytes 0-499/1234"
  std::string contentRange(uint64_t size) const;
  bool operator==(const ByteRange&) const = default;
};

struct RangeRequest {
  enum class Kind {
    kWhole,      // send the whole file: no Range, a unit other than bytes, or ranges not worth it
    kRanges,     // send `ranges`, in the order asked
    kMalformed,  // a byte range set that does not parse
    kNoOverlap,  // every range lies past the end of the file
  };
  Kind kind = Kind::kWhole;
  std::vector<ByteRange> ranges;
};

// Reads "bytes=0-499", "bytes=500-", "bytes=-500" and comma-separated lists of them against a
// file of `size` bytes. Ends beyond the file are cut to it; ranges starting beyond it are left
// out, and when that leaves none the answer is kNoOverlap. Ranges that together ask for more
// bytes than the file holds (overlapping ranges, say) give kWhole: one copy of the file is the
// cheaper answer. So does a set of more than kMaxRanges ranges, however they would parse.
RangeRequest parseRange(std::string_view field, uint64_t size);

}  // namespace possum::http
