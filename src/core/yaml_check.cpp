#include "core/yaml_check.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace possum {
namespace {

// Characters that YAML text may not hold: the C0 controls other than tab, line feed and
// carriage return, DEL, and the C1 controls (U+0080 to U+009F) other than U+0085.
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

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// yaml-cpp reads some text that is not YAML without complaint: a quoted scalar left open runs
// to the end of the file, a tab stands where indentation belongs, a line at a mapping's key
// column without a colon becomes a key with a null value, and an empty entry in a flow
// collection becomes a null. This scan follows the structure of the text just far enough to
// refuse those; everything else is left to the library.
class StructureScan {
 public:
  explicit StructureScan(std::string_view text) : text_(text) {}

  bool wellFormed() {
    if (!hasOnlyPrintableCharacters(text_)) return false;
    size_t at = text_.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a byte order mark
    while (at < text_.size()) {
      lineStart_ = at;
      std::optional<size_t> next = scanLine(at);
      if (!next) return false;
      at = *next;
    }
    return true;
  }

 private:
  static constexpr int kNoOwner = -2;
  struct Block {
    int column;
    bool mapping;  // else a sequence
  };

  size_t lineEnd(size_t at) const {
    size_t end = text_.find('\n', at);
    return end == std::string_view::npos ? text_.size() : end;
  }
  // The end of the line's content, without a carriage return before its line feed.
  size_t contentEnd(size_t at) const {
    size_t end = lineEnd(at);
    return end > at && text_[end - 1] == '\r' ? end - 1 : end;
  }
  size_t nextLine(size_t at) const { return std::min(lineEnd(at) + 1, text_.size()); }
  size_t skipBlanks(size_t at, size_t end) const {
    while (at < end && isBlank(text_[at])) ++at;
    return at;
  }
  int column(size_t at) const { return static_cast<int>(at - lineStart_); }
  bool indicatorAt(size_t at, size_t end) const { return at + 1 >= end || isBlank(text_[at + 1]); }
  // Indentation is made of spaces. A line that starts with a tab has none, so it may hold
  // content only before the document's top node begins, or inside a flow collection that is
  // that top node; anywhere else its content stands where indentation belongs.
  bool tabIndentsContent(size_t at) const {
    if (at >= text_.size() || text_[at] != '\t') return false;
    size_t end = contentEnd(at);
    size_t first = skipBlanks(at, end);
    if (first == end || text_[first] == '#') return false;
    return flowDepth_ > 0 ? !flowAtTop_ : contentSeen_;
  }

  void keyAt(int col) {
    if (blocks_.empty() || blocks_.back().column < col) blocks_.push_back({col, true});
  }
  void entryAt(int col) {
    if (blocks_.empty() || blocks_.back().column < col ||
        (blocks_.back().column == col && blocks_.back().mapping))
      blocks_.push_back({col, false});
  }

  // From the opening quote to just past the closing one; nullopt when the text ends first, or
  // a line inside the scalar is indented with a tab.
  std::optional<size_t> scanQuoted(size_t at) {
    const char quote = text_[at];
    for (size_t i = at + 1; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '\n') {
        if (tabIndentsContent(i + 1)) return std::nullopt;
        lineStart_ = i + 1;
      } else if (quote == '"' && c == '\\') {
        if (i + 1 < text_.size() && text_[i + 1] != '\n') ++i;
      } else if (c == quote) {
        if (quote == '\'' && i + 1 < text_.size() && text_[i + 1] == '\'') {
          ++i;
        } else {
          return i + 1;
        }
      }
    }
    return std::nullopt;
  }

  // Scans the line that starts at `at`, and any quoted scalar that runs on from it; returns
  // where the next line starts.
  std::optional<size_t> scanLine(size_t at) {
    size_t end = contentEnd(at);
    size_t first = skipBlanks(at, end);
    if (first == end) return nextLine(at);  // blank lines change nothing
    if (tabIndentsContent(at)) return std::nullopt;
    if (text_[first] == '#') {
      plainOpen_ = false;
      return nextLine(at);
    }
    int indent = 0;
    while (text_[at + indent] == ' ') ++indent;
    if (blockScalarOwner_ != kNoOwner) {
      if (indent > blockScalarOwner_) return nextLine(at);
      blockScalarOwner_ = kNoOwner;
    }
    if (flowDepth_ > 0) {
      std::optional<size_t> after = scanFlow(first);
      if (!after || flowDepth_ > 0) return after;
      return scanBlock(*after, false);
    }

    if (indent == 0 &&
        (text_.substr(at).starts_with("---") || text_.substr(at).starts_with("...")) &&
        indicatorAt(at + 2, end)) {
      const bool start = text_[at] == '-';
      blocks_.clear();
      plainOpen_ = false;
      flowAtTop_ = false;
      contentSeen_ = false;
      if (!start) return nextLine(at);
      return scanBlock(at + 3, false);
    }
    if (indent == 0 && text_[at] == '%' && !contentSeen_) return nextLine(at);  // a directive

    while (!blocks_.empty() && blocks_.back().column > indent) blocks_.pop_back();
    if (plainOpen_ && (blocks_.empty() || indent > blocks_.back().column)) return nextLine(at);
    plainOpen_ = false;
    const bool entry = text_[first] == '-' && indicatorAt(first, end);
    if (!entry && !blocks_.empty() && blocks_.back().column == indent && !blocks_.back().mapping)
      blocks_.pop_back();
    return scanBlock(first, true);
  }

  // Block context, from `at` to the end of the line. `lineHead`: `at` is the line's first
  // content, where a mapping's key has to stand when the line is at the key column.
  std::optional<size_t> scanBlock(size_t at, bool lineHead) {
    size_t end = contentEnd(at);
    int nodeColumn = -1;  // where the node began, its anchor or tag included
    bool oneLine = true;  // the node stayed on this line, so it may be a key
    while (true) {
      at = skipBlanks(at, end);
      if (at >= end) return nextLine(at);
      const int col = column(at);
      const char c = text_[at];
      if (c == '#') return nextLine(at);
      contentSeen_ = true;
      if (nodeColumn < 0) nodeColumn = col;
      if ((c == '-' || c == '?' || c == ':') && indicatorAt(at, end)) {
        if (c == '-') {
          entryAt(col);
        } else {
          keyAt(col);
        }
        ++at;
        lineHead = false;
        nodeColumn = -1;
        continue;
      }
      if (c == '&' || c == '!' || c == '*') {
        while (at < end && !isBlank(text_[at])) ++at;
        lineHead = false;
        if (c != '*') continue;
      } else if (c == '"' || c == '\'') {
        std::optional<size_t> after = scanQuoted(at);
        if (!after) return std::nullopt;
        oneLine = lineStart_ <= at;
        at = *after;
        end = contentEnd(at);
      } else if (c == '[' || c == '{') {
        flowAtTop_ = blocks_.empty();
        std::optional<size_t> after = scanFlow(at);
        if (!after) return std::nullopt;
        if (flowDepth_ > 0) return after;  // the collection goes on over the next lines
        at = *after;
        end = contentEnd(at);
      } else if (c == '|' || c == '>') {
        blockScalarOwner_ = blocks_.empty() ? -1 : blocks_.back().column;
        return nextLine(at);
      } else {
        // A plain scalar, up to a key's colon, a comment or the end of the line.
        size_t i = at;
        while (i < end && !(text_[i] == ':' && indicatorAt(i, end)) &&
               !(text_[i] == '#' && i > at && isBlank(text_[i - 1])))
          ++i;
        if (i < end && text_[i] == ':') {
          keyAt(nodeColumn);
          at = i + 1;
          lineHead = false;
          nodeColumn = -1;
          continue;
        }
        if (lineHead && !blocks_.empty() && blocks_.back().mapping && blocks_.back().column == col)
          return std::nullopt;  // at a mapping's key column but no key
        plainOpen_ = i == end;
        return nextLine(at);
      }
      // After a node: a colon makes it a key; anything else is left to the library.
      at = skipBlanks(at, end);
      if (at < end && text_[at] == ':' && indicatorAt(at, end)) {
        if (oneLine) keyAt(nodeColumn);
        ++at;
        lineHead = false;
        nodeColumn = -1;
        oneLine = true;
        continue;
      }
      return nextLine(at);
    }
  }

  // Flow context: from `at` (a line's first content, or an opening bracket) to where the
  // outermost collection closes, or to the start of the next line while it stays open.
  std::optional<size_t> scanFlow(size_t at) {
    size_t end = contentEnd(at);
    if (plainOpen_) {
      // The line goes on with a plain scalar from the line before.
      while (at < end && !isFlowIndicator(text_[at]) &&
             !(text_[at] == ':' && indicatorAt(at, end)) &&
             !(text_[at] == '#' && isBlank(text_[at - 1])))
        ++at;
      plainOpen_ = false;
    }
    while (at < end) {
      const char c = text_[at];
      if (isBlank(c)) {
        ++at;
      } else if (c == '#' && (at == lineStart_ || isBlank(text_[at - 1]))) {
        break;
      } else if (c == '[' || c == '{') {
        ++flowDepth_;
        entryExpected_ = true;
        ++at;
      } else if (c == ']' || c == '}') {
        entryExpected_ = false;
        ++at;
        if (--flowDepth_ == 0) return at;
      } else if (c == ',') {
        if (entryExpected_) return std::nullopt;  // an empty entry
        entryExpected_ = true;
        ++at;
      } else if (c == '"' || c == '\'') {
        std::optional<size_t> after = scanQuoted(at);
        if (!after) return std::nullopt;
        at = *after;
        end = contentEnd(at);
        entryExpected_ = false;
      } else {
        // A plain scalar, an indicator, an anchor, a tag or an alias: entry content all.
        entryExpected_ = false;
        if (c == ':' || c == '?') {
          ++at;
          continue;
        }
        while (at < end && !isFlowIndicator(text_[at]) &&
               !(text_[at] == ':' &&
                 (at + 1 >= end || isBlank(text_[at + 1]) || isFlowIndicator(text_[at + 1]))) &&
               !(text_[at] == '#' && isBlank(text_[at - 1])))
          ++at;
        if (at == end) plainOpen_ = true;
      }
    }
    return nextLine(at);
  }

  std::string_view text_;
  size_t lineStart_ = 0;
  std::vector<Block> blocks_;        // the open block collections, innermost last
  int blockScalarOwner_ = kNoOwner;  // inside a block scalar: the column its lines must pass
  int flowDepth_ = 0;
  bool flowAtTop_ = false;      // the document's top node is a flow collection
  bool entryExpected_ = false;  // in flow, after an opening bracket or a comma
  bool plainOpen_ = false;      // the last line ended inside a plain scalar
  bool contentSeen_ = false;    // the document has begun
};

// Takes the parser's events and keeps none.
class IgnoreEvents : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// YAML::Load reads the first document and stops, so whatever follows it went unread: a
// second document, or text that is none (yaml-cpp starts a new document where a line falls
// back behind the first one's indentation). A file with more than one document is refused,
// since which of them holds the settings would be a guess. The parser is asked for a second
// document once, never in a loop: on some broken text it reports empty documents without end.
bool holdsAtMostOneDocument(std::string_view text) {
  std::istringstream input{std::string(text)};
  IgnoreEvents ignore;
  try {
    YAML::Parser parser(input);
    return !parser.HandleNextDocument(ignore) || !parser.HandleNextDocument(ignore);
  } catch (const YAML::Exception&) {
    return false;
  }
}

}  // namespace

bool isWellFormedYaml(std::string_view text) {
  return StructureScan(text).wellFormed() && holdsAtMostOneDocument(text);
}

}  // namespace possum
