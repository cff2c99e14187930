/*
 * Checks the steps from a file name to a content type: cutting off the extension, looking it up,
 * and reading a table in the host's text format. Extensions keep their leading dot in all three,
 * so the result of one step fits the next.
 */
#include "http/mime_types.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace possum::http {
namespace {

// An unknown extension and an empty one both give an empty type, so an empty string is the sign
// that no type was found.
TEST(MimeTypes, FixedTableWinsAndIgnoresLetterCase) {
  const struct {
    const char* extension;
    const char* type;
  } cases[] = {
      {".css", "text/css; charset=utf-8"},  {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},              {".jpg", "image/jpeg"},
      {".js", "application/javascript"},    {".mjs", "application/javascript"},
      {".pdf", "application/pdf"},          {".png", "image/png"},
      {".svg", "image/svg+xml"},            {".wasm", "application/wasm"},
      {".webp", "image/webp"},              {".xml", "text/xml; charset=utf-8"},
      {".PNG", "image/png"},                {".Html", "text/html; charset=utf-8"},
      {"", ""},                             {".no-such-extension-here", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(contentTypeByExtension(c.extension), c.type) << "extension: " << c.extension;
}

// Dots before the last slash do not count, so dir.d/README has no extension. A leading dot does,
// which makes .hidden an extension as a whole, and a trailing dot gives a lone dot.
TEST(MimeTypes, ExtensionIsTheLastDotOfTheLastElement) {
  const struct {
    const char* name;
    const char* extension;
  } cases[] = {
      {"a.png", ".png"}, {"a/b.tar.gz", ".gz"}, {"README", ""},       {"dir.d/README", ""},
      {".hidden", ".hidden"}, {"a.", "."},     {"/x/y.html", ".html"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fileExtension(c.name), c.extension) << "name: " << c.name;
}

TEST(MimeTypes, ReadsTheHostsTableFormat) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {".txt", "text/plain; charset=utf-8"},
      {".text", "text/plain; charset=utf-8"},
      {".tar", "application/x-tar"},
      {".csv", "text/csv;charset=iso-8859-1"},
      {".abc", "audio/x-abc"},
  };
  // The type without extensions and the notatype line add no pair. A charset is added to
  // text/plain but not to the type that brings its own, the carriage return stays out of .csv, and
  // ABC is stored in lower case.
  EXPECT_EQ(parseMimeTypes("# comment line\n"
                           "text/plain\t\t\ttxt text\n"
                           "\n"
                           "application/x-tar tar # trailing comment\n"
                           "application/x-nothing\n"
                           "text/csv;charset=iso-8859-1 csv\r\n"
                           "notatype xyz\n"
                           "audio/x-abc ABC"),
            expected);
}

}  // namespace
}  // namespace possum::http
