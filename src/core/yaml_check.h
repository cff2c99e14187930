// A check of YAML text for what the YAML library reads without complaint although it is not
// well-formed YAML, so that a broken configuration file stops the start instead of being read
// as something else.
#pragma once

#include <string_view>

namespace possum {

// False for text that a conforming YAML reader refuses and the library would still read: a
// quoted scalar left open, tabs where indentation belongs, a key without its colon, an empty
// entry in a flow collection, control characters, or more than one document. True says
// nothing of the rest, which the library itself checks.
bool isWellFormedYaml(std::string_view text);

}  // namespace possum
