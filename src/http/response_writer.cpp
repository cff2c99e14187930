#include "http/response_writer.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>

#include "core/log.h"
#include "http/http_date.h"
#include "http/sniff.h"

namespace possum::http {
namespace {

// A value holding CR or LF would split the head; such bytes go out as blanks.
void appendFieldValue(std::string& out, std::string_view value) {
  for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
}

std::string hex(uint64_t n) {
  char digits[20];
  auto r = std::to_chars(digits, digits + sizeof digits, n, 16);
  return std::string(digits, r.ptr);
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
  int s = status();
  return !(s == 204 || s == 304 || (s >= 100 && s < 200));
}

void ResponseWriter::writeHeader(int status, std::source_location where) {
  if (status_ != 0 || written_ > 0 || committed_) {
    log("http: superfluous writeHeader call from", where.function_name(),
        std::string(where.file_name()) + ":" + std::to_string(where.line()));
    return;
  }
  status_ = status;
}

void ResponseWriter::write(std::string_view bytes) {
  if (finished_ || bytes.empty() || !bodyAllowed()) return;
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
  if (buffer_.size() + bytes.size() <= kBufferLimit) {
    buffer_ += bytes;
    return;
  }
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
  bool smallAndUnframed =
      !committed_ && !headers_.contains("Content-Length") && buffer_.size() + length <= kBufferLimit;
  if (output_ == nullptr || smallAndUnframed) {
    std::string bytes(length, '\0');
    uint64_t done = 0;
    while (done < length) {
      ssize_t n = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<uint64_t>(n);
    }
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
  if (chunked_) {
    failed_ = !output_->send(hex(length) + "\r\n") || !output_->sendFile(fd, offset, length) ||
              !output_->send("\r\n");
  } else {
    failed_ = !output_->sendFile(fd, offset, length);
  }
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
  } else if (chunked_ && !failed_) {
    failed_ = !output_->send("0\r\n\r\n");
  }
  return !failed_;
}

bool ResponseWriter::sendBody(std::string_view bytes) {
  if (bytes.empty() || isHead_ || !bodyAllowed() || failed_) return !failed_;
  if (chunked_) {
    std::string chunk = hex(bytes.size());
    chunk += "\r\n";
    chunk += bytes;
    chunk += "\r\n";
    failed_ = !output_->send(chunk);
  } else {
    failed_ = !output_->send(bytes);
  }
  return !failed_;
}

void ResponseWriter::commit(bool complete, std::string_view more) {
  committed_ = true;
  failed_ = !output_->send(serializeHead(complete, more));
}

std::string ResponseWriter::serializeHead(bool complete, std::string_view more) {
  const int code = status();
  const bool withBody = bodyAllowed();
  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(code);
  head += ' ';
  head += statusText(code);
  head += "\r\n";

  if (const std::string* connection = headers_.find("Connection");
      connection != nullptr && equalsIgnoreCase(*connection, "close"))
    closeAfter_ = true;

  Headers extra;
  if (withBody && !headers_.contains("Content-Type") && written_ > 0) {
    std::string sample = buffer_.substr(0, kSniffLength);
    if (sample.size() < kSniffLength) sample.append(more.substr(0, kSniffLength - sample.size()));
    extra.add("Content-Type", sniffContentType(sample));
  }
  if (!headers_.contains("Content-Length") && !headers_.contains("Transfer-Encoding")) {
    if (complete) {
      if (withBody) extra.add("Content-Length", std::to_string(written_));
    } else if (!isHead_ && withBody) {
      if (version_ >= 11) {
        chunked_ = true;
        extra.add("Transfer-Encoding", "chunked");
      } else {
        closeAfter_ = true;  // the end of the body is the end of the connection
      }
    }
  }
  if (!keepAlive_) closeAfter_ = true;
  if (!headers_.contains("Connection")) {
    if (closeAfter_) {
      extra.add("Connection", "close");
    } else if (version_ < 11) {
      extra.add("Connection", "keep-alive");
    }
  }
  if (!headers_.contains("Date")) extra.add("Date", formatHttpDate(std::time(nullptr)));

  for (const Headers* list : {&headers_, &extra}) {
    for (const auto& [name, value] : list->fields()) {
      head += canonicalHeaderName(name);
      head += ": ";
      appendFieldValue(head, value);
      head += "\r\n";
    }
  }
  head += "\r\n";
  return head;
}

}  // namespace possum::http
