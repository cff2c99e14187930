// The HTML page that lists a folder without an index page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace possum::http {

struct FolderEntry {
  std::string name;
  bool isFolder = false;
};

// Reads the names in the open folder `fd` (without "." and ".."); `fd` stays open. A symbolic
// link counts as a file, whatever it points to. False, with `error` set, when reading fails.
bool readFolderEntries(int fd, std::vector<FolderEntry>& entries, std::string& error);

// "<pre>\n", one link per entry sorted by name in byte order, "</pre>\n". A folder's name gets
// a "/"; each href is the name escaped as a relative URL path, each text the name escaped as
// HTML.
std::string renderFolderListing(std::vector<FolderEntry> entries);

// `name` escaped as a relative URL reference: a colon in its first element would make it read
// as a scheme, so such a name is given a leading "./".
std::string relativeReference(std::string_view name);

}  // namespace possum::http
