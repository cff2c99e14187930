// Request bodies as every list wrapper the clients send. Whatever decodes must survive a trip
// through the writer and back unchanged: the reader and the writer agree on every field, number
// and string the reader can produce.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "fuzz_check.h"

namespace {

template <typename Wrapper>
void decodeAndRoundTrip(std::string_view body) {
  Wrapper decoded;
  if (!possum::decodeJson(body, decoded)) return;

  // Every number the reader accepts is finite, so the writer cannot refuse the record.
  possum::EncodedJson encoded = possum::encodeJson(decoded);
  FUZZ_CHECK(encoded.ok());

  Wrapper again;
  possum::DecodeStatus status = possum::decodeJson(encoded.text, again);
  FUZZ_CHECK(status.ok);
  FUZZ_CHECK(again == decoded);
  // Byte for byte as well: equality of doubles does not see the sign of a zero.
  FUZZ_CHECK(possum::encodeJson(again).text == encoded.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = possum::fuzz::asText(data, size);
  decodeAndRoundTrip<possum::Stock>(body);
  decodeAndRoundTrip<possum::Invoices>(body);
  decodeAndRoundTrip<possum::Taxes>(body);
  decodeAndRoundTrip<possum::Discounts>(body);
  return 0;
}
