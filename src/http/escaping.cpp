/*
 * Escapes text one byte at a time into a new string: each function keeps a byte or appends its
 * replacement, and both URL functions write replacements through one percent helper.
 */
#include "http/escaping.h"

namespace possum::http {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendPercentEscape(std::string& out, unsigned char c) {
  // Byte 0xC3 gives "%C3": the high four bits pick 'C', the low four '3'. The parameter is
  // unsigned because a negative char would index before the table.
  out += '%';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0x0F];
}

bool mayStandInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escapeUrlPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (mayStandInPath(byte)) {
      out += c;
    } else {
      appendPercentEscape(out, byte);
    }
  }
  return out;
}

std::string escapeNonAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Space (0x20) and DEL (0x7F) fall outside these bounds and are escaped. '%' is kept, so an
    // existing "%20" isn't escaped twice.
    if (byte > 0x20 && byte < 0x7F) {
      out += c;
    } else {
      appendPercentEscape(out, byte);
    }
  }
  return out;
}

}  // namespace possum::http
