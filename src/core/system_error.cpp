/*
 * Turns errno values into message text; the other two functions build on errorText, so the wording
 * has one source.
 */
#include "core/system_error.h"

#include <system_error>

namespace possum {

std::string errorText(int error) { return std::system_category().message(error); }

std::string lowerCaseErrorText(int error) {
  std::string text = errorText(error);
  // Changes only an ASCII capital, whatever the locale; an empty text stays empty.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string systemError(std::string_view operation, std::string_view object, int error) {
  std::string text(operation);
  text += ' ';
  text += object;
  text += ": ";
  text += errorText(error);
  return text;
}

}  // namespace possum
