/*
 * Answers lookups from one map, built on first use from the host's file and the table below.
 * parseMimeTypes cuts the file's text into lines and words and yields extensions in lower case
 * with a leading dot, the same shape as the table's keys. A file that cannot be opened leaves just
 * the table.
 */
#include "http/mime_types.h"

#include <fstream>
#include <sstream>
#include <unordered_map>

namespace possum::http {
namespace {

using TypeMap = std::unordered_map<std::string, std::string>;

constexpr std::pair<const char*, const char*> kBuiltIn[] = {
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "application/javascript"},
    {".mjs", "application/javascript"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

constexpr const char* kSystemTypesFile = "/etc/mime.types";

TypeMap loadTypes() {
  TypeMap types;
  if (std::ifstream file(kSystemTypesFile); file) {
    std::stringstream text;
    text << file.rdbuf();
    for (auto& [extension, type] : parseMimeTypes(text.str()))
      types.emplace(std::move(extension), std::move(type));  // the first mention wins
  }
  // Assignment, unlike emplace, overwrites an entry from the file, so this has to come last for
  // the table to win.
  for (const auto& [extension, type] : kBuiltIn) types[extension] = type;
  return types;
}

const TypeMap& types() {
  // Read once, on first use; afterwards only read, by any thread.
  static const TypeMap kTypes = loadTypes();
  return kTypes;
}

// A carriage return counts as a blank, or a file with CRLF line ends would keep it on each line's
// last extension.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && isBlank(line[at])) ++at;
    size_t end = at;
    while (end < line.size() && !isBlank(line[end])) ++end;
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string_view fileExtension(std::string_view name) {
  // i stays one past the character looked at, so the unsigned count can end at 0. ".profile" is
  // returned whole, and a name ending in a dot gives ".".
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/') break;
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

std::string contentTypeByExtension(std::string_view extension) {
  if (extension.empty()) return {};
  const TypeMap& map = types();
  auto found = map.find(std::string(extension));
  // The map's keys are in lower case, so ".PNG" is found by this second try.
  if (found == map.end()) found = map.find(lowerCase(extension));
  return found == map.end() ? std::string() : found->second;
}

std::vector<std::pair<std::string, std::string>> parseMimeTypes(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop forever.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string_view> fields = words(line);
    // Skips blank and comment lines, types without an extension, and lines whose first word is no
    // type.
    if (fields.size() < 2 || fields[0].find('/') == std::string_view::npos) continue;
    std::string type(fields[0]);
    if (type.starts_with("text/") && type.find("charset=") == std::string::npos)
      type += "; charset=utf-8";
    for (size_t i = 1; i < fields.size(); ++i) {
      std::string extension(1, '.');
      extension += lowerCase(fields[i]);
      out.emplace_back(std::move(extension), type);
    }
  }
  return out;
}

}  // namespace possum::http
