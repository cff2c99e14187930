/*
 * Checks that cleanPath gives a path one leading slash and resolves its empty, "." and ".."
 * elements without climbing above the root.
 */
#include "http/clean_path.h"

#include <gtest/gtest.h>

namespace possum::http {
namespace {

TEST(CleanPath, ResolvesElementsAndKeepsATrailingSlash) {
  // Dots count only as a whole element, so "..." and "..b" are plain names, and a backslash
  // separates nothing.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"stock", "/stock"},
      {"a/b/", "/a/b/"},
      {"//stock", "/stock"},
      {"/a///b", "/a/b"},
      {"/a//", "/a/"},
      {"/./home", "/home"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/stock/../tax", "/tax"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/..", "/"},
      {"/../", "/"},
      {"/../../x", "/x"},
      {"/a/../../b/", "/b/"},
      {"/a/..", "/"},
      {"..", "/"},
      {"/...", "/..."},
      {"/a/..b/", "/a/..b/"},
      {"/.hidden", "/.hidden"},
      {"/a\\..\\b", "/a\\..\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << "path: " << c.in;
}

}  // namespace
}  // namespace possum::http
