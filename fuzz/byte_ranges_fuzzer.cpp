// The Range field against files of every size: whatever a client asks for, the ranges handed to
// the file server lie inside the file, are not empty, and together ask for no more than one
// copy of it.
//
// Input: the file size in decimal on the first line (a line that is not a number means a file
// of 10,000 bytes), the field value after it.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/byte_ranges.h"

using possum::http::RangeRequest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = possum::fuzz::asText(data, size);
  std::string_view sizeLine = possum::fuzz::takeUntil(input, '\n');
  uint64_t fileSize = 10000;
  uint64_t parsedSize = 0;
  auto [end, error] =
      std::from_chars(sizeLine.data(), sizeLine.data() + sizeLine.size(), parsedSize);
  if (error == std::errc() && end == sizeLine.data() + sizeLine.size()) fileSize = parsedSize;

  const RangeRequest request = possum::http::parseRange(input, fileSize);
  switch (request.kind) {
    case RangeRequest::Kind::kRanges: {
      FUZZ_CHECK(!request.ranges.empty());
      uint64_t total = 0;
      for (const possum::http::ByteRange& range : request.ranges) {
        FUZZ_CHECK(range.length > 0);
        FUZZ_CHECK(range.start < fileSize);
        FUZZ_CHECK(range.length <= fileSize - range.start);
        total += range.length;
        FUZZ_CHECK(total <= fileSize);
      }
      break;
    }
    case RangeRequest::Kind::kWhole:
    case RangeRequest::Kind::kMalformed:
    case RangeRequest::Kind::kNoOverlap:
      FUZZ_CHECK(request.ranges.empty());
      break;
  }
  return 0;
}
