#include "core/config.h"

#include <libfyaml.h>

#include <charconv>
#include <cstdint>
#include <optional>

#include "core/command_line.h"
#include "core/files.h"
#include "core/log.h"
#include "core/yaml_check.h"

namespace possum {

Config config;
std::string configFilePath = kDefaultConfigPath;

namespace {

// libfyaml gives a mapping's empty value as no node at all.
bool isScalar(fy_node* node) { return node != nullptr && fy_node_get_type(node) == FYNT_SCALAR; }

std::string_view scalarText(fy_node* node) {
  size_t length = 0;
  const char* text = fy_node_get_scalar(node, &length);
  return text == nullptr ? std::string_view() : std::string_view(text, length);
}

// Unquoted and without a tag: what the integer fields accept.
bool isPlainScalar(fy_node* node) {
  size_t tagLength = 0;
  return isScalar(node) && fy_node_get_style(node) == FYNS_PLAIN &&
         fy_node_get_tag(node, &tagLength) == nullptr;
}

// An empty value, or a plain one spelled as YAML's null.
bool isNull(fy_node* node) {
  if (node == nullptr) return true;
  if (!isPlainScalar(node)) return false;
  const std::string_view text = scalarText(node);
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// Text fields take any scalar exactly as written; null or empty gives empty text.
bool readText(fy_node* node, std::string& out) {
  if (isNull(node)) {
    out.clear();
    return true;
  }
  if (!isScalar(node)) return false;
  out = scalarText(node);
  return true;
}

// Integer fields take a plain scalar in decimal notation, optionally signed.
std::optional<int64_t> parseDecimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

bool readInteger(fy_node* node, int64_t& out) {
  if (isNull(node)) {
    out = 0;
    return true;
  }
  if (!isPlainScalar(node)) return false;
  std::optional<int64_t> value = parseDecimalInteger(scalarText(node));
  if (!value) return false;
  out = *value;
  return true;
}

// A currency code as ISO 4217 writes them: three capital letters.
bool isCurrencyCode(std::string_view code) {
  if (code.size() != 3) return false;
  for (char c : code)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

// Seconds from 0 (off) to a year.
bool isTimeout(int64_t seconds) { return seconds >= 0 && seconds <= 365 * 24 * 3600; }

}  // namespace

namespace {

// Reads the only document in `text`, or none for an empty stream (no text, or only
// comments). False when the text is not YAML, or holds more than one document, since which
// of them holds the settings would be a guess. A mapping that repeats a key is an error of
// the library's own.
class OnlyDocument {
 public:
  explicit OnlyDocument(std::string_view text) : parser_(text) {}
  ~OnlyDocument() {
    if (document_ != nullptr) fy_parse_document_destroy(parser_.get(), document_);
  }
  OnlyDocument(const OnlyDocument&) = delete;
  OnlyDocument& operator=(const OnlyDocument&) = delete;

  bool load() {
    fy_parser* parser = parser_.get();
    if (parser == nullptr) return false;
    document_ = fy_parse_load_document(parser);
    if (fy_parser_get_stream_error(parser)) return false;
    if (document_ == nullptr) return true;
    fy_document* second = fy_parse_load_document(parser);
    if (second != nullptr) {
      fy_parse_document_destroy(parser, second);
      return false;
    }
    return !fy_parser_get_stream_error(parser);
  }
  // Null for an empty stream.
  fy_node* root() const { return document_ == nullptr ? nullptr : fy_document_root(document_); }

 private:
  YamlParser parser_;
  fy_document* document_ = nullptr;
};

// The settings that may not be left empty once they are named: a user or password set to
// nothing would open the shop to anyone who sends an empty one.
bool isEmptySecret(std::string_view key, const Config& c) {
  return (key == "user" && c.User.empty()) || (key == "password" && c.Password.empty()) ||
         (key == "passwordhash" && !c.PasswordHash.starts_with("$argon2id$"));
}

}  // namespace

bool parseConfig(std::string_view text, Config& out) {
  if (!isWellFormedYaml(text)) return false;
  OnlyDocument document(text);
  if (!document.load()) return false;
  fy_node* root = document.root();
  if (root == nullptr) return true;  // empty file, or only comments
  if (fy_node_get_type(root) != FYNT_MAPPING) return false;
  void* iterator = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(root, &iterator)) {
    fy_node* keyNode = fy_node_pair_key(pair);
    if (!isScalar(keyNode)) continue;
    const std::string_view key = scalarText(keyNode);
    fy_node* value = fy_node_pair_value(pair);
    bool ok = true;
    if (key == "database") {
      ok = readText(value, out.Database);
    } else if (key == "uploadpath") {
      ok = readText(value, out.UploadPath);
    } else if (key == "wwwpath") {
      ok = readText(value, out.WebPath);
      if (ok && out.WebPath.empty()) out.WebPath = kDefaultWebPath;
    } else if (key == "user") {
      ok = readText(value, out.User);
    } else if (key == "password") {
      ok = readText(value, out.Password);
    } else if (key == "passwordhash") {
      ok = readText(value, out.PasswordHash);
    } else if (key == "failuresperminute") {
      ok = readInteger(value, out.FailuresPerMinute) && out.FailuresPerMinute >= 0;
    } else if (key == "sessionidle") {
      ok = readInteger(value, out.SessionIdle) && out.SessionIdle >= 0;
      if (ok && out.SessionIdle == 0) out.SessionIdle = kDefaultSessionIdleSeconds;
    } else if (key == "tlscert") {
      ok = readText(value, out.TlsCert);
    } else if (key == "tlskey") {
      ok = readText(value, out.TlsKey);
    } else if (key == "serverport") {
      ok = readInteger(value, out.ServerPort);
    } else if (key == "requesttimeout") {
      ok = readInteger(value, out.RequestTimeout) && isTimeout(out.RequestTimeout);
    } else if (key == "idletimeout") {
      ok = readInteger(value, out.IdleTimeout) && isTimeout(out.IdleTimeout);
    } else if (key == "stalltimeout") {
      ok = readInteger(value, out.StallTimeout) && isTimeout(out.StallTimeout);
      if (ok && out.StallTimeout == 0) out.StallTimeout = kDefaultStallTimeoutSeconds;
    } else if (key == "postgres") {
      ok = readText(value, out.Postgres);
    } else if (key == "currency") {
      ok = readText(value, out.ShopCurrency.code);
      if (ok && out.ShopCurrency.code.empty()) out.ShopCurrency.code = kDefaultCurrencyCode;
      ok = ok && isCurrencyCode(out.ShopCurrency.code);
    } else if (key == "currencydecimals") {
      int64_t decimals = kDefaultCurrencyDecimals;
      ok = readInteger(value, decimals) && decimals >= 0 && decimals <= 6;
      if (ok) out.ShopCurrency.decimals = isNull(value) ? kDefaultCurrencyDecimals
                                                         : static_cast<int>(decimals);
    } else if (key == "servernumbers") {
      ok = readInteger(value, out.ServerNumbers) && out.ServerNumbers >= 1;
    } else if (key == "timezone") {
      ok = readText(value, out.TimeZone);
    } else if (key == "maxbodysize") {
      int64_t size = 0;
      ok = readInteger(value, size) && size >= 0;
      if (ok) out.MaxBodySize = size == 0 ? kDefaultMaxBodySize : static_cast<uint64_t>(size);
    }
    if (!ok || isEmptySecret(key, out)) return false;
  }
  return true;
}

bool namesOneOwnerPassword(const Config& c) {
  return !c.User.empty() && c.Password.empty() != c.PasswordHash.empty();
}

bool readConfig() {
  const std::string absolute = absoluteCleanPath(configFilePath);
  std::optional<std::string> text = absolute.empty() ? std::nullopt : readWholeFile(absolute);
  if (!text) {
    log("Config file not found at: ", absolute);
    log("Using example config file instead, NOTE that data will be lost on container restart");
    text = readWholeFile(kDefaultConfigPath);
    if (!text) return false;
  }
  if (!parseConfig(*text, config) || !namesOneOwnerPassword(config)) {
    log("Error in config.yaml");
    return false;
  }
  return true;
}

}  // namespace possum
