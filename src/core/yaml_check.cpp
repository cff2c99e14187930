#include "core/yaml_check.h"

namespace possum {

YamlParser::YamlParser(std::string_view text) {
  fy_diag_cfg diagCfg;
  fy_diag_cfg_default(&diagCfg);
  diagCfg.fp = nullptr;
  diagCfg.output_fn = [](fy_diag*, void*, const char*, size_t) {};
  diag_.reset(fy_diag_create(&diagCfg));
  if (!diag_) return;
  const fy_parse_cfg cfg = {nullptr,
                            static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_RESOLVE_DOCUMENT |
                                                            FYPCF_SLOPPY_FLOW_INDENTATION),
                            nullptr, diag_.get()};
  parser_.reset(fy_parser_create(&cfg));
  if (parser_ && fy_parser_set_string(parser_.get(), text.data(), text.size()) != 0)
    parser_.reset();
}

namespace {

bool hasOnlyPrintableCharacters(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F && next != 0x85) return false;
    }
  }
  return true;
}

// Whether a line within `span` (after its first) starts with a tab and then holds content.
bool hasTabIndentedLine(std::string_view span) {
  for (size_t at = span.find('\n'); at != std::string_view::npos; at = span.find('\n', at + 1)) {
    if (at + 1 >= span.size() || span[at + 1] != '\t') continue;
    size_t first = span.find_first_not_of(" \t", at + 1);
    if (first != std::string_view::npos && span[first] != '\n' && span[first] != '\r' &&
        span[first] != '#')
      return true;
  }
  return false;
}

// Inside a block collection, a flow collection's lines are indented with spaces like the
// block's own; a tab there stands where indentation belongs. A flow collection that is the
// document's top node has no indentation, so tabs may lead its lines.
bool tabIndentsNestedFlow(std::string_view text) {
  YamlParser parser(text);
  if (!parser.get()) return false;
  int blockDepth = 0;  // block collections open around the event
  int flowDepth = 0;   // flow collections open, counted only inside a block one
  size_t flowStart = 0;
  bool found = false;
  while (fy_event* event = fy_parser_parse(parser.get())) {
    const fy_event_type type = event->type;
    if (type == FYET_SEQUENCE_START || type == FYET_MAPPING_START) {
      if (fy_event_get_node_style(event) != FYNS_FLOW) {
        ++blockDepth;
      } else if (flowDepth > 0 || blockDepth > 0) {
        if (flowDepth++ == 0) flowStart = fy_event_start_mark(event)->input_pos;
      }
    } else if (type == FYET_SEQUENCE_END || type == FYET_MAPPING_END) {
      if (flowDepth > 0) {
        if (--flowDepth == 0) {
          const size_t end = fy_event_end_mark(event)->input_pos;
          found = found || hasTabIndentedLine(text.substr(flowStart, end - flowStart));
        }
      } else if (blockDepth > 0) {
        --blockDepth;
      }
    }
    fy_parser_event_free(parser.get(), event);
    if (found) return true;
  }
  return false;
}

}  // namespace

bool isWellFormedYaml(std::string_view text) {
  return hasOnlyPrintableCharacters(text) && !tabIndentsNestedFlow(text);
}

}  // namespace possum
