// The texts of system errors, so that one log line says what failed, on what, and why.
#pragma once

#include <string>
#include <string_view>

namespace possum {

// The system's text for an errno value, as it stands: "No such file or directory".
std::string errorText(int error);

// The same text with a lower-case first letter, as it reads in the middle of a message:
// "address already in use".
std::string lowerCaseErrorText(int error);

// "<operation> <object>: <reason>", for example "open shop.db: Permission denied".
std::string systemError(std::string_view operation, std::string_view object, int error);

}  // namespace possum
