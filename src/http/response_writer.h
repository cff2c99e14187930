// What a handler fills to answer a request. It frames the response itself (status line, header
// fields, Content-Length or chunked coding), so that framing is testable without sockets; the
// connection only supplies a ResponseOutput that puts bytes on the wire.
//
// The first kBufferLimit body bytes are held back. A handler that returns within them gets a
// response with Content-Length; one that writes more commits the head at that moment, with
// chunked coding for HTTP/1.1 or a close-delimited body for HTTP/1.0, unless the handler set
// Content-Length itself. With no Content-Type set and a non-empty body, the type is sniffed
// from the first bytes when the head goes out.
//
// The bytes of a committed response are gathered and handed to the output in as few sends as
// possible: the head, the body and the chunk framing of a response of up to kGatheredBytes go
// out in one send when it finishes, so the client gets one segment instead of three.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "http/headers.h"

namespace possum::http {

constexpr size_t kBufferLimit = 2048;
constexpr size_t kGatheredBytes = 64 * 1024;

// The connection's side: where the bytes of a committed response go.
class ResponseOutput {
 public:
  virtual ~ResponseOutput() = default;
  virtual bool send(std::string_view bytes) = 0;
  // Sends `length` bytes of the open file `fd` starting at `offset`.
  virtual bool sendFile(int fd, uint64_t offset, uint64_t length) = 0;
  // Sends `bytes` and then the file's bytes. An output that can holds the first back until the
  // file's bytes join them, so that a short head does not travel alone.
  virtual bool sendWithFile(std::string_view bytes, int fd, uint64_t offset, uint64_t length) {
    return (bytes.empty() || send(bytes)) && sendFile(fd, offset, length);
  }
};

std::string_view statusText(int status);

class ResponseWriter {
 public:
  // `output` null makes a recording writer for tests: nothing is ever sent and the whole body
  // stays readable through body(). `keepAlive` is what the request allows.
  ResponseWriter(ResponseOutput* output, std::string_view requestMethod, int requestVersion,
                 bool keepAlive);

  // The header fields to send; changes after the head went out have no effect.
  Headers& header() { return headers_; }

  // Sets the status. Only the first call counts, and only before body bytes were written; a
  // later call logs a warning naming its caller.
  void writeHeader(int status, std::source_location where = std::source_location::current());

  // Appends body bytes (dropped for HEAD and for statuses without a body).
  void write(std::string_view bytes);

  // Appends `length` bytes of an open file, streamed without copying where the output allows.
  // False when the file could not be read or sent.
  bool writeFile(int fd, uint64_t offset, uint64_t length);

  // Sends what is still held back and ends the body. The connection calls it once, after the
  // handler returned. False when the output failed.
  bool finish();

  // Ends the exchange without an answer, for a handler that cannot tell the client what
  // happened: nothing more of the response goes out (bytes already sent stay sent), later
  // writes are dropped, and the connection closes once the handler returns, so a client that
  // got nothing yet gets nothing at all.
  void abandon();
  bool abandoned() const { return abandoned_; }

  // Hands the gathered bytes of a committed response to the output now, so that whatever the
  // connection sends itself comes after them. False when the output failed.
  bool flush();

  int status() const { return status_ == 0 ? 200 : status_; }
  bool statusWasSet() const { return status_ != 0; }
  // The recorded body (recording writer) or the bytes still held back.
  const std::string& body() const { return buffer_; }
  bool headSent() const { return committed_; }
  // The connection must close after this response.
  bool closeAfter() const { return closeAfter_; }
  void setCloseAfter() { closeAfter_ = true; }
  bool failed() const { return failed_; }
  uint64_t bodyBytesWritten() const { return written_; }

 private:
  bool bodyAllowed() const;
  // `more`: bytes about to follow the held-back ones, for sniffing.
  void commit(bool complete, std::string_view more);
  bool sendBody(std::string_view bytes);
  // Adds bytes for the wire to the gathered ones, sending when they would grow too many.
  void emit(std::string_view bytes);
  void appendHead(bool complete, std::string_view more);

  ResponseOutput* output_;
  bool isHead_;
  int version_;
  bool keepAlive_;
  Headers headers_;
  int status_ = 0;
  std::string buffer_;
  std::string gathered_;  // bytes of the committed response not yet sent
  uint64_t written_ = 0;
  bool committed_ = false;
  bool chunked_ = false;
  bool finished_ = false;
  bool closeAfter_ = false;
  bool failed_ = false;
  bool abandoned_ = false;
};

// A short plain-text answer such as "404 page not found\n": the status, the text as the body,
// and a type that a browser must take as it is, never sniff.
void writeTextError(ResponseWriter& response, int status, std::string_view text);

}  // namespace possum::http
