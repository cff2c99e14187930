#include "core/config.h"

#include <yaml-cpp/yaml.h>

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

// A plain (unquoted) scalar carries the tag "?", a quoted one "!".
bool isPlainScalar(const YAML::Node& node) { return node.IsScalar() && node.Tag() == "?"; }

// Text fields take any scalar exactly as written; null or empty gives empty text.
bool readText(const YAML::Node& node, std::string& out) {
  if (node.IsNull()) {
    out.clear();
    return true;
  }
  if (!node.IsScalar()) return false;
  out = node.Scalar();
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

bool readInteger(const YAML::Node& node, int64_t& out) {
  if (node.IsNull()) {
    out = 0;
    return true;
  }
  if (!isPlainScalar(node)) return false;
  std::optional<int64_t> value = parseDecimalInteger(node.Scalar());
  if (!value) return false;
  out = *value;
  return true;
}

// Seconds from 0 (off) to a year.
bool isTimeout(int64_t seconds) { return seconds >= 0 && seconds <= 365 * 24 * 3600; }

}  // namespace

bool parseConfig(std::string_view text, Config& out) {
  if (!isWellFormedYaml(text)) return false;
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception&) {
    return false;
  }
  if (!root.IsDefined() || root.IsNull()) return true;  // empty file, or only comments
  if (!root.IsMap()) return false;
  try {
    for (const auto& entry : root) {
      if (!entry.first.IsScalar()) continue;
      const std::string& key = entry.first.Scalar();
      const YAML::Node& value = entry.second;
      bool ok = true;
      if (key == "database") {
        ok = readText(value, out.Database);
      } else if (key == "uploadpath") {
        ok = readText(value, out.UploadPath);
      } else if (key == "user") {
        ok = readText(value, out.User);
      } else if (key == "password") {
        ok = readText(value, out.Password);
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
      } else if (key == "maxbodysize") {
        int64_t size = 0;
        ok = readInteger(value, size) && size >= 0;
        if (ok) out.MaxBodySize = size == 0 ? kDefaultMaxBodySize : static_cast<uint64_t>(size);
      }
      if (!ok) return false;
    }
  } catch (const YAML::Exception&) {
    return false;
  }
  return true;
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
  if (!parseConfig(*text, config)) {
    log("Error in config.yaml");
    return false;
  }
  return true;
}

}  // namespace possum
