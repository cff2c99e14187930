// The configuration file: any text must give a clean yes or no (an exception of the YAML
// library escaping parseConfig would end the process at start-up with a trace instead of the
// logged error), and never a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>

#include "core/config.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  possum::Config parsed;
  (void)possum::parseConfig(possum::fuzz::asText(data, size), parsed);
  return 0;
}
