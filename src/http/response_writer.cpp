/*
 * Collects a handler's status, fields and body and turns them into an HTTP/1.1 response, leaving
 * the framing open as long as it can. Body bytes wait in buffer_ until they outgrow kBufferLimit
 * or finish() runs; commit() then settles the framing and writes the head into gathered_. The body
 * follows through sendBody(), which adds chunk framing, and emit(), which batches bytes for the
 * output. Head, held bytes and new bytes must keep that order, since chunked_ is set only while
 * the head is built.
 */
#include "http/response_writer.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <optional>

#include "core/files.h"
#include "core/log.h"
#include "http/http_date.h"
#include "http/sniff.h"

namespace possum::http {
namespace {

// A value holding CR or LF would split the head; such bytes go out as blanks.
void appendFieldValue(std::string& out, std::string_view value) {
  if (value.find_first_of("\r\n") == std::string_view::npos) {
    out += value;
    return;
  }
  for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  appendFieldValue(out, value);
  out += "\r\n";
}

template <typename Number>
void appendNumber(std::string& out, Number n, int base = 10) {
  // Room for any 64-bit value: at most 20 decimal digits, or 16 in hex. to_chars writes no
  // terminator, hence the append up to r.ptr; 4096 in base 16 gives "1000".
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, n, base);
  out.append(digits, r.ptr);
}

// The Date field of the current second, formatted once per second and thread.
std::string_view currentHttpDate() {
  // Starting at -1 makes a thread's first call format the date. The returned view points into this
  // thread's text, which a later second overwrites, so callers copy it at once, as appendField()
  // does.
  thread_local std::time_t second = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != second) {
    text = formatHttpDate(now);
    second = now;
  }
  return text;
}

}  // namespace

std::string_view statusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // An unlisted status gets an empty phrase; the blank after the code still goes out, as the
    // status line's syntax asks.
    default: return "";
  }
}

ResponseWriter::ResponseWriter(ResponseOutput* output, std::string_view requestMethod,
                               int requestVersion, bool keepAlive)
    : output_(output),
      isHead_(requestMethod == "HEAD"),
      version_(requestVersion),
      keepAlive_(keepAlive) {}

bool ResponseWriter::bodyAllowed() const {
  // status() counts an unset status as 200, so 204 or 304 must be set before write() for the bytes
  // to be dropped.
  int s = status();
  return !(s == 204 || s == 304 || (s >= 100 && s < 200));
}

void ResponseWriter::writeHeader(int status, std::source_location where) {
  // The first counted body byte settles the status too: after write("x"), writeHeader(404) is
  // refused and the response stays 200, even while the head is unsent.
  if (status_ != 0 || written_ > 0 || committed_) {
    log("http: superfluous writeHeader call from", where.function_name(),
        std::string(where.file_name()) + ":" + std::to_string(where.line()));
    return;
  }
  status_ = status;
}

void ResponseWriter::write(std::string_view bytes) {
  if (finished_ || bytes.empty() || !bodyAllowed()) return;
  // Counted ahead of the HEAD branch, so that finish() can state the Content-Length the same
  // writes would give a GET.
  written_ += bytes.size();
  if (isHead_) {
    // Nothing goes out, but the first bytes still decide a sniffed Content-Type.
    if (buffer_.size() < kSniffLength)
      buffer_.append(bytes.substr(0, kSniffLength - buffer_.size()));
    return;
  }
  if (output_ == nullptr) {
    buffer_ += bytes;
    return;
  }
  if (committed_) {
    sendBody(bytes);
    return;
  }
  // With 2000 bytes held, 48 more still fit the limit of 2048; 49 commit the response.
  if (buffer_.size() + bytes.size() <= kBufferLimit) {
    buffer_ += bytes;
    return;
  }
  // buffer_ must still be intact here, because appendHead() sniffs it and then `bytes` as one run.
  // The held bytes and the new ones follow the head, as separate chunks if chunked.
  commit(false, bytes);
  sendBody(buffer_);
  buffer_.clear();
  sendBody(bytes);
}

bool ResponseWriter::writeFile(int fd, uint64_t offset, uint64_t length) {
  if (finished_ || length == 0 || !bodyAllowed()) return true;
  if (isHead_) {
    written_ += length;
    return true;
  }
  // A short file goes through write() and stays held back, so finish() can still give the response
  // a Content-Length.
  bool smallAndUnframed =
      !committed_ && !headers_.contains("Content-Length") && buffer_.size() + length <= kBufferLimit;
  if (output_ == nullptr || smallAndUnframed) {
    std::string bytes;
    if (!readFileRange(fd, offset, length, bytes) || bytes.size() != length) return false;
    write(bytes);
    return true;
  }
  written_ += length;
  if (!committed_) {
    commit(false, {});
    sendBody(buffer_);
    buffer_.clear();
  }
  if (failed_) return false;
  // The range travels as one chunk: its hex size line goes ahead, the closing CRLF after the
  // file's bytes.
  if (chunked_) {
    std::string sizeLine;
    appendNumber(sizeLine, length, 16);
    sizeLine += "\r\n";
    emit(sizeLine);
  }
  // The head and what came before go out first; the file's bytes follow without a copy.
  failed_ = !output_->sendWithFile(gathered_, fd, offset, length);
  // Already handed over with the file; left in place, these bytes would go out twice.
  gathered_.clear();
  if (chunked_) emit("\r\n");
  return !failed_;
}

bool ResponseWriter::finish() {
  if (finished_) return !failed_;
  finished_ = true;
  if (output_ == nullptr) return true;
  if (!committed_) {
    commit(true, {});
    sendBody(buffer_);
    buffer_.clear();
  } else if (chunked_) {
    // The zero-size chunk ends the body; without it the client would wait for more.
    emit("0\r\n\r\n");
  }
  return flush();
}

void ResponseWriter::abandon() {
  abandoned_ = true;
  // Makes later writes and finish() do nothing. A chunked response already begun thus lacks its
  // zero-size chunk, which tells the client it was cut short.
  finished_ = true;
  closeAfter_ = true;
  buffer_.clear();
  gathered_.clear();
}

bool ResponseWriter::flush() {
  if (output_ != nullptr && !gathered_.empty() && !failed_) failed_ = !output_->send(gathered_);
  gathered_.clear();
  return !failed_;
}

void ResponseWriter::emit(std::string_view bytes) {
  if (failed_) return;
  if (gathered_.size() + bytes.size() <= kGatheredBytes) {
    gathered_ += bytes;
    return;
  }
  // Older bytes must leave first. With 60000 gathered, 8000 more would exceed 65536, so the 60000
  // are sent and the 8000 start the next batch.
  if (!flush()) return;
  if (bytes.size() <= kGatheredBytes) {
    gathered_ = bytes;
  } else {
    failed_ = !output_->send(bytes);  // large enough to go out on its own, uncopied
  }
}

bool ResponseWriter::sendBody(std::string_view bytes) {
  // An empty piece must stop here: as a chunk it would read "0\r\n\r\n", the end of the body.
  // write() passes one when its first bytes alone exceed the limit.
  if (bytes.empty() || isHead_ || !bodyAllowed() || failed_) return !failed_;
  if (chunked_) {
    std::string sizeLine;
    appendNumber(sizeLine, bytes.size(), 16);
    sizeLine += "\r\n";
    emit(sizeLine);
    emit(bytes);
    emit("\r\n");
  } else {
    emit(bytes);
  }
  return !failed_;
}

void ResponseWriter::commit(bool complete, std::string_view more) {
  committed_ = true;
  appendHead(complete, more);
}

namespace {
// A head of the writer's own fields with a few of the handler's.
constexpr size_t kUsualHeadBytes = 256;
}  // namespace

void ResponseWriter::appendHead(bool complete, std::string_view more) {
  const int code = status();
  const bool withBody = bodyAllowed();

  if (const std::string* connection = headers_.find("Connection");
      connection != nullptr && equalsIgnoreCase(*connection, "close"))
    closeAfter_ = true;

  // The fields the writer adds after the handler's own, in this order.
  std::optional<std::string_view> sniffedType;
  if (withBody && !headers_.contains("Content-Type") && written_ > 0) {
    std::string sample = buffer_.substr(0, kSniffLength);
    if (sample.size() < kSniffLength) sample.append(more.substr(0, kSniffLength - sample.size()));
    sniffedType = sniffContentType(sample);
  }
  bool addLength = false;
  // A length or coding set by the handler stands. Otherwise a complete response gets its length,
  // even 0, unless its status forbids a body; an incomplete one gets chunks, or before HTTP/1.1 a
  // body ended by closing.
  if (!headers_.contains("Content-Length") && !headers_.contains("Transfer-Encoding")) {
    if (complete) {
      addLength = withBody;
    } else if (!isHead_ && withBody) {
      if (version_ >= 11) {
        chunked_ = true;
      } else {
        closeAfter_ = true;  // the end of the body is the end of the connection
      }
    }
  }
  // closeAfter_ has to be settled before the Connection field is chosen. HTTP/1.1 connections
  // persist by default and need no field for it, while HTTP/1.0 must be told keep-alive.
  if (!keepAlive_) closeAfter_ = true;
  std::string_view connectionValue;
  if (!headers_.contains("Connection")) {
    if (closeAfter_) {
      connectionValue = "close";
    } else if (version_ < 11) {
      connectionValue = "keep-alive";
    }
  }

  std::string& head = gathered_;
  // Room for the usual head at once, rather than growing it step by step.
  head.reserve(head.size() + kUsualHeadBytes);
  head += "HTTP/1.1 ";
  appendNumber(head, code);
  head += ' ';
  head += statusText(code);
  head += "\r\n";
  for (const auto& [name, value] : headers_.fields()) appendField(head, canonicalHeaderName(name), value);
  if (sniffedType) appendField(head, "Content-Type", *sniffedType);
  if (addLength) {
    head += "Content-Length: ";
    appendNumber(head, written_);
    head += "\r\n";
  }
  if (chunked_) appendField(head, "Transfer-Encoding", "chunked");
  if (!connectionValue.empty()) appendField(head, "Connection", connectionValue);
  if (!headers_.contains("Date")) appendField(head, "Date", currentHttpDate());
  head += "\r\n";
}

void writeTextError(ResponseWriter& response, int status, std::string_view text) {
  response.header().set("Content-Type", "text/plain; charset=utf-8");
  response.header().set("X-Content-Type-Options", "nosniff");
  // The status comes before the text, since body bytes would fix it at 200, and the fields before
  // both, since a text over kBufferLimit commits the head inside write().
  response.writeHeader(status);
  response.write(text);
}

}  // namespace possum::http
