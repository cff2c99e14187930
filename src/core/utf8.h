// The little UTF-8 knowledge that the JSON reader and writer share: text that is not valid UTF-8
// is never passed on as it is, but byte by byte as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace possum {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length (1 to 4) of the valid UTF-8 sequence at the start of `text`, or 0 when there is none:
// empty text, a stray continuation byte, a sequence cut short, an overlong form, a surrogate
// (U+D800 to U+DFFF), or a code point beyond U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text);

// Appends the UTF-8 form of `codePoint`; a surrogate or a value beyond U+10FFFF is appended as
// U+FFFD, since it has no UTF-8 form.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace possum
