// The checks of the fuzz targets. A broken property aborts, so that libFuzzer (or the replay
// runner) reports the input that broke it; there is no recovering from a wrong answer here.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace possum::fuzz {

[[noreturn]] inline void checkFailed(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, expression);
  std::fflush(stderr);
  std::abort();
}

// The bytes of one fuzz input as text, for the parsers that take text.
inline std::string_view asText(const unsigned char* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits `text` at the first `separator`: what comes before it is returned and removed from
// `text`. Without a separator the whole text is returned and `text` becomes empty.
inline std::string_view takeUntil(std::string_view& text, char separator) {
  size_t at = text.find(separator);
  std::string_view head = text.substr(0, at);
  text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  return head;
}

// `bytes` with line ends kept and other unprintable bytes as \xNN, for failure messages.
inline std::string escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || (byte >= 0x20 && byte < 0x7F)) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

}  // namespace possum::fuzz

#define FUZZ_CHECK(expression) \
  ((expression) ? (void)0 : ::possum::fuzz::checkFailed(#expression, __FILE__, __LINE__))
