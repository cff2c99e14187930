#include "http/sniff.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace possum::http {
namespace {

bool isWhitespaceByte(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Bytes that never occur in text; one of them in the sample makes it binary data.
bool isBinaryDataByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

std::string_view skipWhitespace(std::string_view data) {
  size_t i = 0;
  while (i < data.size() && isWhitespaceByte(static_cast<unsigned char>(data[i]))) ++i;
  return data.substr(i);
}

// A pattern with a mask: a data byte matches when (byte & mask) == pattern byte.
struct MaskedSignature {
  std::string_view pattern;
  std::string_view mask;
  bool skipLeadingWhitespace;
  const char* type;
};

bool matchesMasked(std::string_view data, const MaskedSignature& sig) {
  if (sig.skipLeadingWhitespace) data = skipWhitespace(data);
  if (data.size() < sig.pattern.size()) return false;
  for (size_t i = 0; i < sig.pattern.size(); ++i) {
    auto byte = static_cast<unsigned char>(data[i]);
    auto mask = static_cast<unsigned char>(sig.mask[i]);
    if ((byte & mask) != static_cast<unsigned char>(sig.pattern[i])) return false;
  }
  return true;
}

// An HTML tag opening: letters compared without regard to case, then a byte that ends the tag
// name (a blank or ">"), so "<br" matches "<BR>" but not "<brand".
bool matchesHtmlTag(std::string_view data, std::string_view tag) {
  data = skipWhitespace(data);
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    auto byte = static_cast<unsigned char>(data[i]);
    auto want = static_cast<unsigned char>(tag[i]);
    if (want >= 'A' && want <= 'Z') byte &= 0xDF;
    if (byte != want) return false;
  }
  char end = data[tag.size()];
  return end == ' ' || end == '>';
}

// An ISO base media file whose first box is "ftyp" naming an "mp4" brand, major or compatible.
bool isMp4(std::string_view data) {
  if (data.size() < 12) return false;
  auto u8 = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
  uint32_t boxSize = u8(0) << 24 | u8(1) << 16 | u8(2) << 8 | u8(3);
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;  // the major brand
  // Bytes 12 to 15 hold the minor version; the compatible brands follow.
  for (size_t at = 16; at < boxSize; at += 4)
    if (data.substr(at, 3) == "mp4") return true;
  return false;
}

using namespace std::string_view_literals;

constexpr std::array kHtmlTags = {
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,
    "<DIV"sv,           "<FONT"sv, "<TABLE"sv, "<A"sv,     "<STYLE"sv,  "<TITLE"sv,
    "<B"sv,             "<BODY"sv, "<BR"sv,    "<P"sv,     "<!--"sv,
};

constexpr std::string_view kExact4 = "\xFF\xFF\xFF\xFF"sv;

// Checked in order after the HTML tags; the first match decides.
const MaskedSignature kSignatures[] = {
    {"<?xml"sv, "\xFF\xFF\xFF\xFF\xFF"sv, true, "text/xml; charset=utf-8"},
    {"%PDF-"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/pdf"},
    {"%!PS-Adobe-"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
     "application/postscript"},

    // Byte order marks.
    {"\xFE\xFF"sv, "\xFF\xFF"sv, false, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, "\xFF\xFF"sv, false, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, "\xFF\xFF\xFF"sv, false, "text/plain; charset=utf-8"},

    // Images.
    {"\x00\x00\x01\x00"sv, kExact4, false, "image/x-icon"},
    {"BM"sv, "\xFF\xFF"sv, false, "image/bmp"},
    {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/gif"},
    {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     false, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/png"},
    {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, false, "image/jpeg"},

    // Audio and video (MP4 is checked by its box structure further down).
    {".snd"sv, kExact4, false, "audio/basic"},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"},
    {"ID3"sv, "\xFF\xFF\xFF"sv, false, "audio/mpeg"},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
};

const MaskedSignature kLateSignatures[] = {
    {"\x1A\x45\xDF\xA3"sv, kExact4, false, "video/webm"},

    // Fonts. An embedded OpenType font carries "LP" after 34 bytes of header.
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     false, "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, kExact4, false, "font/ttf"},
    {"OTTO"sv, kExact4, false, "font/otf"},
    {"ttcf"sv, kExact4, false, "font/collection"},
    {"wOFF"sv, kExact4, false, "font/woff"},
    {"wOF2"sv, kExact4, false, "font/woff2"},

    // Archives.
    {"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, false, "application/x-gzip"},
    {"PK\x03\x04"sv, kExact4, false, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
     "application/x-rar-compressed"},

    {"\x00\x61\x73\x6D"sv, kExact4, false, "application/wasm"},
};

}  // namespace

std::string_view sniffContentType(std::string_view data) {
  data = data.substr(0, std::min(data.size(), kSniffLength));

  for (std::string_view tag : kHtmlTags)
    if (matchesHtmlTag(data, tag)) return "text/html; charset=utf-8";
  for (const auto& sig : kSignatures)
    if (matchesMasked(data, sig)) return sig.type;
  if (isMp4(data)) return "video/mp4";
  for (const auto& sig : kLateSignatures)
    if (matchesMasked(data, sig)) return sig.type;

  for (char c : data)
    if (isBinaryDataByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace possum::http
