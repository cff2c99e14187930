// A small HTTP/1.x response reader for tests: it reads what a client sees on the wire, so that
// tests check the framing as well as the content.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace possum::testing {

struct HttpResponse {
  std::string version;  // "HTTP/1.1"
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;     // with the chunked coding removed
  bool chunked = false;
  bool closeDelimited = false;  // neither Content-Length nor chunked: the body ran to the end

  // The value of the first header of that name (letter case ignored), or nullptr.
  const std::string* header(std::string_view name) const {
    for (const auto& field : headers) {
      if (field.first.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i)
        same = (field.first[i] | 0x20) == (name[i] | 0x20);
      if (same) return &field.second;
    }
    return nullptr;
  }
  bool has(std::string_view name) const { return header(name) != nullptr; }
  std::string value(std::string_view name) const {
    const std::string* v = header(name);
    return v ? *v : std::string();
  }
};

namespace detail {

inline std::optional<size_t> parseHexSize(std::string_view text) {
  size_t n = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (digit < 0) break;
    n = n * 16 + static_cast<size_t>(digit);
  }
  if (i == 0) return std::nullopt;
  return n;
}

}  // namespace detail

// Reads one response from the start of `bytes`. `atEnd`: no more bytes will follow, so a
// close-delimited body is complete. `headRequest`: the response has no body whatever its
// headers say. On success sets `consumed` to the response's length. Nothing when the bytes do
// not yet hold a whole response or are not a response.
inline std::optional<HttpResponse> parseHttpResponse(std::string_view bytes, size_t& consumed,
                                                     bool atEnd, bool headRequest = false) {
  size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return std::nullopt;
  HttpResponse r;
  std::string_view head = bytes.substr(0, headEnd);
  size_t lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  size_t sp1 = statusLine.find(' ');
  if (sp1 == std::string_view::npos || statusLine.substr(0, 5) != "HTTP/") return std::nullopt;
  r.version = statusLine.substr(0, sp1);
  size_t sp2 = statusLine.find(' ', sp1 + 1);
  std::string code(statusLine.substr(sp1 + 1, sp2 == std::string_view::npos ? std::string_view::npos
                                                                            : sp2 - sp1 - 1));
  if (code.size() != 3) return std::nullopt;
  r.status = std::stoi(code);
  if (sp2 != std::string_view::npos) r.reason = statusLine.substr(sp2 + 1);
  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view line = head.substr(start, lineEnd == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : lineEnd - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }

  size_t pos = headEnd + 4;
  const bool noBody = headRequest || (r.status >= 100 && r.status < 200) || r.status == 204 ||
                      r.status == 304;
  if (noBody) {
    consumed = pos;
    return r;
  }
  const std::string* transferEncoding = r.header("Transfer-Encoding");
  if (transferEncoding != nullptr && transferEncoding->find("chunked") != std::string::npos) {
    r.chunked = true;
    for (;;) {
      size_t sizeEnd = bytes.find("\r\n", pos);
      if (sizeEnd == std::string_view::npos) return std::nullopt;
      std::optional<size_t> size = detail::parseHexSize(bytes.substr(pos, sizeEnd - pos));
      if (!size) return std::nullopt;
      pos = sizeEnd + 2;
      if (*size == 0) {
        // Trailer fields, then an empty line.
        for (;;) {
          size_t end = bytes.find("\r\n", pos);
          if (end == std::string_view::npos) return std::nullopt;
          bool empty = end == pos;
          pos = end + 2;
          if (empty) break;
        }
        consumed = pos;
        return r;
      }
      if (bytes.size() < pos + *size + 2) return std::nullopt;
      r.body += bytes.substr(pos, *size);
      pos += *size + 2;
    }
  }
  if (const std::string* length = r.header("Content-Length")) {
    size_t n = std::stoul(*length);
    if (bytes.size() < pos + n) return std::nullopt;
    r.body = bytes.substr(pos, n);
    consumed = pos + n;
    return r;
  }
  if (!atEnd) return std::nullopt;
  r.closeDelimited = true;
  r.body = bytes.substr(pos);
  consumed = bytes.size();
  return r;
}

// Every whole response in `bytes`, which end where the connection ended.
inline std::vector<HttpResponse> parseHttpResponses(std::string_view bytes,
                                                    bool headRequests = false) {
  std::vector<HttpResponse> out;
  while (!bytes.empty()) {
    size_t consumed = 0;
    std::optional<HttpResponse> r = parseHttpResponse(bytes, consumed, true, headRequests);
    if (!r) break;
    out.push_back(std::move(*r));
    bytes.remove_prefix(consumed);
  }
  return out;
}

}  // namespace possum::testing
