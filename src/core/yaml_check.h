// What the YAML library reads without complaint although YAML forbids it, checked beside the
// library so that a broken configuration file stops the start instead of being read as
// something else.
#pragma once

#include <libfyaml.h>

#include <memory>
#include <string_view>

namespace possum {

// A libfyaml parser over text that outlives it, which reports nothing: the library's messages
// quote the text, and the text may hold the password. Aliases are resolved in the documents
// it loads, and a flow collection may close at its key's column (`a: [\n  b\n]`), as files
// in use do.
class YamlParser {
 public:
  explicit YamlParser(std::string_view text);
  // Null when the library could not make one.
  fy_parser* get() const { return parser_.get(); }

 private:
  struct DiagDeleter {
    void operator()(fy_diag* diag) const { fy_diag_destroy(diag); }
  };
  struct ParserDeleter {
    void operator()(fy_parser* parser) const { fy_parser_destroy(parser); }
  };
  std::unique_ptr<fy_diag, DiagDeleter> diag_;
  std::unique_ptr<fy_parser, ParserDeleter> parser_;
};

// False for text that holds a control character (a C0 control other than tab, line feed and
// carriage return, DEL, or a C1 control other than U+0085), or a line indented with a tab
// inside a flow collection that stands in a block one (`a: [b,\n\tc]`). True says nothing of
// the rest, which the library checks itself; text the library cannot parse is left to it.
bool isWellFormedYaml(std::string_view text);

}  // namespace possum
