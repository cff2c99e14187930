// What an upload folder holds, as the tests compare it: its names, sorted, with the files of
// the folder of unfinished uploads listed as "<that folder>/<name>" and the folder itself left
// out, so that an expected list of pictures also says that nothing unfinished stayed.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shop/upload_handler.h"

namespace possum::testing {

inline std::vector<std::string> uploadFolderEntries(const std::string& folder) {
  namespace fs = std::filesystem;
  const std::string unfinished(shop::kUnfinishedUploadsFolder);
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name != unfinished) names.push_back(name);
  }
  for (fs::directory_iterator it(folder + "/" + unfinished, error), end; !error && it != end;
       it.increment(error))
    names.push_back(unfinished + "/" + it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace possum::testing
