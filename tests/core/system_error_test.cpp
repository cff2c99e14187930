/*
 * Checks how an errno value becomes text: alone, with a lower-case start, and after an operation
 * and its object, as in "open shop.db: Permission denied".
 */
#include "core/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace possum {
namespace {

TEST(SystemError, NamesTheOperationTheObjectAndTheReason) {
  EXPECT_EQ(errorText(ENOENT), "No such file or directory");
  EXPECT_EQ(lowerCaseErrorText(EADDRINUSE), "address already in use");
  EXPECT_EQ(systemError("open", "shop.db", EACCES), "open shop.db: Permission denied");
  EXPECT_EQ(systemError("rename", "a.new a", ENOSPC), "rename a.new a: No space left on device");
}

}  // namespace
}  // namespace possum
