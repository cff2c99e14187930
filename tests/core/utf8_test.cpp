#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace possum {
namespace {

TEST(Utf8SequenceLength, AcceptsWellFormedSequencesOnly) {
  const struct {
    const char* bytes;
    std::size_t length;
  } cases[] = {
      {"", 0},
      {"A", 1},
      {"\x7f", 1},
      {"\xC2\x80", 2},              // U+0080, the first two-byte character
      {"\xC3\xA9xyz", 2},           // only the first sequence counts
      {"\xDF\xBF", 2},
      {"\xE0\xA0\x80", 3},          // U+0800
      {"\xE2\x82\xAC", 3},          // €
      {"\xED\x9F\xBF", 3},          // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", 3},          // U+E000, just above them
      {"\xEF\xBF\xBF", 3},
      {"\xF0\x90\x80\x80", 4},      // U+10000
      {"\xF4\x8F\xBF\xBF", 4},      // U+10FFFF
      {"\x80", 0},                  // continuation byte alone
      {"\xBF", 0},
      {"\xC0\x80", 0},              // overlong
      {"\xC1\xBF", 0},
      {"\xE0\x9F\xBF", 0},          // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", 0},      // overlong four-byte form
      {"\xED\xA0\x80", 0},          // U+D800
      {"\xED\xBF\xBF", 0},          // U+DFFF
      {"\xF4\x90\x80\x80", 0},      // U+110000
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"\xC3", 0},                  // cut short
      {"\xE2\x82", 0},
      {"\xF0\x9F\x8D", 0},
      {"\xC3\x41", 0},              // second byte is not a continuation
      {"\xE2\x82\x41", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8SequenceLength(c.bytes), c.length) << "bytes of case with length " << c.length;
  }
}

TEST(AppendUtf8, EncodesScalarValuesAndReplacesTheRest) {
  const struct {
    char32_t codePoint;
    const char* bytes;
  } cases[] = {
      {0x41, "A"},
      {0x7F, "\x7f"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F370, "\xF0\x9F\x8D\xB0"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendUtf8(out, c.codePoint);
    EXPECT_EQ(out, c.bytes) << "code point " << static_cast<uint32_t>(c.codePoint);
  }
  std::string nul;
  appendUtf8(nul, 0);
  EXPECT_EQ(nul, std::string(1, '\0'));
}

}  // namespace
}  // namespace possum
