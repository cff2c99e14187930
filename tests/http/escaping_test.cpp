/*
 * Pins the output of the HTML, URL path and non-ASCII escapers by comparing whole strings, so a
 * change in the spelling of a single escape fails here.
 */
#include "http/escaping.h"

#include <gtest/gtest.h>

namespace possum::http {
namespace {

TEST(Escaping, HtmlCharacterReferences) {
  EXPECT_EQ(escapeHtml("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  EXPECT_EQ(escapeHtml("plain/text?q=1"), "plain/text?q=1");
}

TEST(Escaping, UrlPathEscapesWhatWouldChangeItsMeaning) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b.png", "/a/b.png"},
      {"/a b", "/a%20b"},
      {"/100%", "/100%25"},
      {"/q?x#y", "/q%3Fx%23y"},
      {"/caf\xC3\xA9", "/caf%C3%A9"},
      {"/$&+,:;=@-_.~", "/$&+,:;=@-_.~"},
      {"/<\">", "/%3C%22%3E"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeUrlPath(c.in), c.out) << "path: " << c.in;
  // An existing percent sign passes through, so %41 stays %41, whereas escapeUrlPath turns a bare
  // percent sign into %25.
  EXPECT_EQ(escapeNonAscii("a=%41&b=\xC3\xA9"), "a=%41&b=%C3%A9");
}

}  // namespace
}  // namespace possum::http
