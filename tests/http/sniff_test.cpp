/*
 * Checks sniffContentType against tables that pair raw bytes with the exact content type expected
 * for them. Each test except the last hands its rows to expectTypes, which calls the sniffer once
 * per row and uses printable to show the bytes of a failing one. The last test asserts directly,
 * because its inputs are built around the size of the sniffing window. Near misses sit beside the
 * matches, so a looser signature fails here as surely as a missing one. The tests share no state
 * and can run in any order.
 */
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace possum::http {
namespace {

using namespace std::string_literals;

std::string printable(const std::string& bytes) {
  std::string out;
  // Unsigned matters: where char is signed, 0xFF would be negative and would print as \xFFFFFFFF,
  // cut short by the buffer. substr clamps, so short or empty input is fine.
  for (unsigned char c : bytes.substr(0, 40)) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // Exactly a backslash, an x, two hex digits and the terminating NUL.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

struct SniffCase {
  std::string data;
  const char* type;
};

// EXPECT_EQ doesn't stop the loop, so one run reports every mismatch. Failures all point at this
// helper's line, which leaves the printed bytes to identify the row.
void expectTypes(const std::vector<SniffCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(sniffContentType(c.data), c.type) << "data: " << printable(c.data);
}

// A space or '>' ends a tag, while a newline does not. "<brand>" guards against matching on the
// prefixes "<b" or "<br" alone.
TEST(Sniff, HtmlTagsNeedATerminatingByteAndIgnoreLetterCase) {
  expectTypes({
      {"<!DOCTYPE HTML>", "text/html; charset=utf-8"},
      {"<!doctype html><p>x", "text/html; charset=utf-8"},
      {"<html>", "text/html; charset=utf-8"},
      {"<HeAd>", "text/html; charset=utf-8"},
      {"<script src=x>", "text/html; charset=utf-8"},
      {"<iframe>", "text/html; charset=utf-8"},
      {"<h1>Title</h1>", "text/html; charset=utf-8"},
      {"<div class=a>", "text/html; charset=utf-8"},
      {"<font>", "text/html; charset=utf-8"},
      {"<table>", "text/html; charset=utf-8"},
      {"<a href=x>", "text/html; charset=utf-8"},
      {"<style>", "text/html; charset=utf-8"},
      {"<title>", "text/html; charset=utf-8"},
      {"<b>bold", "text/html; charset=utf-8"},
      {"<body>", "text/html; charset=utf-8"},
      {"<br>", "text/html; charset=utf-8"},
      {"<p>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {" \t\r\n\x0C<html>", "text/html; charset=utf-8"},
      // No terminating byte, or a longer word: plain text.
      {"<html", "text/plain; charset=utf-8"},
      {"<brand>", "text/plain; charset=utf-8"},
      {"<html\n>", "text/plain; charset=utf-8"},
      {"<!DOCTYPEHTML>", "text/plain; charset=utf-8"},
      {"<!--x", "text/plain; charset=utf-8"},
      // A vertical tab is not whitespace here, and it is a binary byte.
      {"\x0B<html>", "application/octet-stream"},
      {"x<html>", "text/plain; charset=utf-8"},
  });
}

// Leading whitespace is skipped before "<?xml" but not before "%PDF-", and the XML signature is
// case-sensitive.
TEST(Sniff, DocumentSignatures) {
  expectTypes({
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"  <?xml", "text/xml; charset=utf-8"},
      {"<?XML", "text/plain; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {" %PDF-1.7", "text/plain; charset=utf-8"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h", "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
  });
}

// The four bytes after RIFF are a size. When "WEBPVP" doesn't follow, the NULs in that size make
// the data binary rather than text.
TEST(Sniff, ImageSignatures) {
  expectTypes({
      {"GIF87a...", "image/gif"},
      {"GIF89a...", "image/gif"},
      {"GIF88a...", "text/plain; charset=utf-8"},
      {"\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"BM\x36\x00\x00\x00"s, "image/bmp"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WEBPXX"s, "application/octet-stream"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
  });
}

// Some literals are split in two because a hex escape takes in every hex digit after it:
// "\x00AIFF" would read the A as part of the escape.
TEST(Sniff, AudioAndVideoSignatures) {
  expectTypes({
      {".snd\x00\x00\x00\x18"s, "audio/basic"},
      {"FORM\x00\x00\x10\x00"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"ID3\x04\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"RIFF\x00\x10\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"RIFF\x00\x10\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x1A\x45\xDF\xA3\x01\x00"s, "video/webm"},
  });
}

TEST(Sniff, Mp4NeedsAnFtypBoxNamingAnMp4Brand) {
  // The box size 0x18 is 24: size, "ftyp", major brand and minor version take 16 bytes, leaving
  // two compatible brands. Here the major brand alone matches.
  const std::string major = "\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00isom"s + "iso2"s;
  // Only the last compatible brand, at bytes 20 to 23, is an MP4 one, so the search has to reach
  // the end of the box.
  const std::string compatible =
      "\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00" "iso2mp41"s;
  const std::string noBrand = "\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00" "iso2avc1"s;
  // Byte 12 starts the minor version, which is not a brand even when it reads "mp4".
  const std::string minorOnly = "\x00\x00\x00\x14" "ftypisommp41avc1"s;
  // The box claims more bytes than there are.
  const std::string truncated = "\x00\x00\x10\x00" "ftypisom\x00\x00\x02\x00" "mp41"s;
  // Size 0x15 is 21, which matches the data's real length but isn't a multiple of four, so the box
  // is rejected despite its "mp41" brand.
  const std::string oddSize = "\x00\x00\x00\x15" "ftypisom\x00\x00\x02\x00" "mp41\x00"s;
  expectTypes({
      {major, "video/mp4"},
      {compatible, "video/mp4"},
      {noBrand, "application/octet-stream"},
      {minorOnly, "application/octet-stream"},
      {truncated, "application/octet-stream"},
      {oddSize, "application/octet-stream"},
  });
}

TEST(Sniff, FontArchiveAndWasmSignatures) {
  // The signature "LP" sits at offset 34, so the filler before it must stay exactly 34 bytes long.
  std::string eot(34, '\x01');
  eot += "LP";
  expectTypes({
      {eot, "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"OTTO\x00\x10"s, "font/otf"},
      {"ttcf\x00\x01"s, "font/collection"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
  });
}

// The control bytes tab, newline, form feed, carriage return and escape count as text, as do bytes
// of 0x80 and above such as UTF-8 sequences. Empty input is text too.
TEST(Sniff, TextUnlessABinaryByteAppearsInTheFirst512) {
  // The NUL lands at index kSniffLength, the first byte outside the window; earlyBinary puts it
  // one byte sooner, on the last byte examined.
  std::string lateBinary(kSniffLength, 'a');
  lateBinary += '\x00';
  std::string earlyBinary(kSniffLength - 1, 'a');
  earlyBinary += '\x00';
  expectTypes({
      {"{\"id\":1}", "text/plain; charset=utf-8"},
      {"true", "text/plain; charset=utf-8"},
      {"Unauthorised.\n", "text/plain; charset=utf-8"},
      {"tab\tline\nfeed\rform\x0C" "esc\x1B", "text/plain; charset=utf-8"},
      {"caf\xC3\xA9", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"a\x00"s, "application/octet-stream"},
      {"a\x08", "application/octet-stream"},
      {"a\x0E", "application/octet-stream"},
      {"a\x1A", "application/octet-stream"},
      {"a\x1C", "application/octet-stream"},
      {"a\x1F", "application/octet-stream"},
      {lateBinary, "text/plain; charset=utf-8"},
      {earlyBinary, "application/octet-stream"},
  });
}

TEST(Sniff, SignaturesBeyondTheFirst512BytesAreNotSeen) {
  // Only "<ht" falls inside the window, so the tag is incomplete and the result is plain text.
  std::string html(kSniffLength - 3, ' ');
  html += "<html>";
  EXPECT_EQ(sniffContentType(html), "text/plain; charset=utf-8");
  // The six bytes of "<html>" end exactly at the window's edge, so the terminating '>' is still
  // seen.
  std::string near(kSniffLength - 6, ' ');
  near += "<html>";
  EXPECT_EQ(sniffContentType(near), "text/html; charset=utf-8");
}

}  // namespace
}  // namespace possum::http
