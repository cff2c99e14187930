// The one place that parses HTTP requests; Beast stays inside this file.
#include "http/connection.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <typeinfo>

#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "core/log.h"
#include "http/request_target.h"

namespace possum::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;

// Collects the request head straight into our own types, and hands body bytes to whoever
// reads them. Beast's own message container is not used: it refuses header values longer than
// 64 KiB, which the header bound allows.
class RequestParser : public bhttp::basic_parser<true> {
 public:
  std::string method;
  std::string target;
  int version = 11;
  Headers headers;

  // Body bytes read from now on are appended to `sink`.
  void collectInto(std::string& sink) {
    sink_ = &sink;
    dropLimit_ = 0;
  }
  // Body bytes read from now on are dropped; more than `limit` of them fail the read.
  void dropUpTo(uint64_t limit) {
    sink_ = nullptr;
    dropLimit_ = limit;
    dropped_ = 0;
  }
  // Measures a chunked body against `limit` here instead of in Beast. Beast counts a chunk
  // against its limit each time it parses the chunk's line, and it parses the line again on
  // every read while a quoted extension runs on past the line's end; a malformed line would
  // then be refused as too large or not depending on how its bytes arrived.
  void limitChunkedBody(uint64_t limit) {
    body_limit(boost::none);
    chunkedLimit_ = limit;
  }

 private:
  void on_request_impl(bhttp::verb, beast::string_view methodText, beast::string_view targetText,
                       int versionNumber, beast::error_code&) override {
    method = methodText;
    target = targetText;
    version = versionNumber;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    headers.add(std::string(name), std::string(value));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<uint64_t>&, beast::error_code&) override {}
  size_t on_body_impl(beast::string_view bytes, beast::error_code& ec) override {
    return take(bytes, ec);
  }
  void on_chunk_header_impl(uint64_t size, beast::string_view, beast::error_code& ec) override {
    if (size > chunkedLimit_ - chunked_) {
      ec = bhttp::error::body_limit;
      return;
    }
    chunked_ += size;
  }
  size_t on_chunk_body_impl(uint64_t, beast::string_view bytes, beast::error_code& ec) override {
    return take(bytes, ec);
  }
  void on_finish_impl(beast::error_code&) override {}

  size_t take(std::string_view bytes, beast::error_code& ec) {
    if (sink_ != nullptr) {
      sink_->append(bytes);
    } else {
      dropped_ += bytes.size();
      if (dropped_ > dropLimit_) ec = bhttp::error::buffer_overflow;
    }
    return bytes.size();
  }

  std::string* sink_ = nullptr;
  uint64_t dropLimit_ = 0;
  uint64_t dropped_ = 0;
  uint64_t chunkedLimit_ = UINT64_MAX;
  uint64_t chunked_ = 0;  // sizes of the chunks announced so far; never above chunkedLimit_
};

constexpr size_t kFirstReadSize = 16 * 1024;
constexpr size_t kKeptBufferSize = 64 * 1024;
// Bytes read but not yet parsed never exceed a whole head and one read beyond it. Body bytes
// are handed on as they arrive, but a line of a chunked body (a chunk size with its
// extensions) is held until its end, and nothing else bounds how long a client makes it.
constexpr size_t kMaxBufferedBytes = kMaxHeaderBytes + 64 * 1024;
// While a chunked body is read, the parser is offered at most this many unparsed bytes at a
// time, however many have arrived. It looks at a chunk's line from its start on every try
// until the line ends, and a quoted extension may run on past the line's end; offered an
// endless line it would spend time growing with the square of its length. A line that does
// not end within the window fails the body, whether its bytes came at once or one by one.
constexpr size_t kMaxUnparsedChunkedBytes = 8 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Lets Beast read from a ByteStream. Beast wants a throwing overload to exist; it is only
// declared, so that nothing here can throw.
class BeastReader {
 public:
  explicit BeastReader(ByteStream& stream) : stream_(stream) {}

  // Whether a read waits for bytes, or fails with "would block" when none have arrived.
  void waitForBytes(bool wait) { wait_ = wait; }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      net::mutable_buffer buffer(*it);
      if (buffer.size() == 0) continue;
      std::error_code error;
      char* data = static_cast<char*>(buffer.data());
      size_t n = wait_ ? stream_.readSome(data, buffer.size(), error)
                       : stream_.readArrived(data, buffer.size(), error);
      if (error) {
        ec.assign(error.value(), boost::system::system_category());
      } else if (n == 0) {
        ec = net::error::eof;
      } else {
        ec = {};
      }
      return n;
    }
    ec = {};
    return 0;
  }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers);

 private:
  ByteStream& stream_;
  bool wait_ = true;
};

bool isWouldBlock(const beast::error_code& ec) {
  return ec.category() == boost::system::system_category() &&
         (ec.value() == EWOULDBLOCK || ec.value() == EAGAIN);
}

// The type of the exception being handled, readable: "std::out_of_range".
std::string faultType() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type->name();
}

bool isParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

}  // namespace

class Connection {
 public:
  // A connection that `waits` blocks for the bytes of each next request; one that does not
  // returns to its caller when they have not arrived yet, and carries on where it stopped.
  Connection(ByteStream& stream, const std::string& remoteAddress, const Handler& handler,
             uint64_t maxBodySize, bool waits,
             std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(0))
      : stream_(stream),
        reader_(stream),
        remoteAddress_(remoteAddress),
        handler_(handler),
        maxBodySize_(maxBodySize),
        waits_(waits),
        requestTimeout_(requestTimeout) {}

  std::optional<std::chrono::steady_clock::time_point> partialRequestSince() const {
    if (!parser_) return std::nullopt;
    return requestStarted_;
  }

  // Serves requests until the connection ends (false), or until no bytes of a further request
  // are at hand (true).
  bool serveArrived() {
    for (;;) {
      const Step step = serveOne();
      if (step == Step::kClose) return false;
      if (buffer_.size() == 0) {
        // Between requests a connection keeps no buffer: a thousand idle clients cost little.
        buffer_.shrink_to_fit();
        return true;
      }
      // One large head must not keep its memory for the connection's whole life.
      if (buffer_.capacity() > kKeptBufferSize) buffer_.shrink_to_fit();
      if (step == Step::kIdle) return true;
    }
  }

 private:
  enum class Step { kNext, kIdle, kClose };
  enum class Arrival { kBytes, kNone, kEnded };

  struct BodyState {
    bool expectsContinue = false;
    bool continueSent = false;
    bool failed = false;
    bool tooLarge = false;
  };

  // kIdle when the head of the next request has not (all) arrived yet.
  Step serveOne();
  Step serveRequest(RequestParser& parser);
  Arrival skipEmptyLines();
  void answerHeaderError(const beast::error_code& ec, const RequestParser& parser);
  void answerAndClose(int status, std::string_view method, int version, std::string_view body);
  BodyResult readBody(RequestParser& parser, BodyState& state, ResponseWriter& writer);
  bool discardBody(RequestParser& parser);
  // Reads the rest of the body through the parser's current sink.
  void readRest(RequestParser& parser, beast::error_code& ec);

  ByteStream& stream_;
  BeastReader reader_;
  // Lives across requests: it keeps the bytes of a pipelined next request.
  beast::flat_buffer buffer_{kMaxBufferedBytes};
  // The head being read, kept while its bytes are still on their way: parsing resumes where
  // it stopped instead of starting again with each piece.
  std::unique_ptr<RequestParser> parser_;
  const std::string& remoteAddress_;
  const Handler& handler_;
  uint64_t maxBodySize_;
  bool waits_;
  std::chrono::milliseconds requestTimeout_;
  std::chrono::steady_clock::time_point requestStarted_;
};

Connection::Step Connection::serveOne() {
  if (!parser_) {
    switch (skipEmptyLines()) {
      case Arrival::kNone:
        return Step::kIdle;
      case Arrival::kEnded:  // a client that hangs up between requests expects no answer
        return Step::kClose;
      case Arrival::kBytes:
        break;
    }
    parser_ = std::make_unique<RequestParser>();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(maxBodySize_);
    requestStarted_ = std::chrono::steady_clock::now();
    if (requestTimeout_.count() > 0) stream_.setReadDeadline(requestStarted_ + requestTimeout_);
  }
  beast::error_code ec;
  reader_.waitForBytes(waits_);
  bhttp::read_header(reader_, buffer_, *parser_, ec);
  reader_.waitForBytes(true);  // a body is read as the handler asks for it
  if (isWouldBlock(ec)) return Step::kIdle;
  std::unique_ptr<RequestParser> parser = std::move(parser_);
  if (ec) {
    answerHeaderError(ec, *parser);
    return Step::kClose;
  }
  const Step step = serveRequest(*parser);
  if (requestTimeout_.count() > 0) {
    stream_.setReadDeadline(std::chrono::steady_clock::time_point::max());
  }
  return step;
}

Connection::Step Connection::serveRequest(RequestParser& parser) {
  // A coding other than chunked last leaves the body's end unknown.
  if (!parser.chunked() && parser.headers.contains("Transfer-Encoding")) {
    answerAndClose(400, parser.method, parser.version, "400 Bad Request");
    return Step::kClose;
  }
  if (parser.chunked()) parser.limitChunkedBody(maxBodySize_);

  std::optional<RequestTarget> target = parseRequestTarget(parser.method, parser.target);
  if (!target) {
    answerAndClose(400, parser.method, parser.version, "400 Bad Request");
    return Step::kClose;
  }

  Request request;
  request.method = std::move(parser.method);
  request.target = std::move(parser.target);
  request.path = std::move(target->path);
  request.rawQuery = std::move(target->rawQuery);
  request.hasQuery = target->hasQuery;
  request.version = parser.version;
  request.headers = std::move(parser.headers);
  request.remoteAddress = remoteAddress_;
  request.secure = stream_.encrypted();

  ResponseWriter writer(&stream_, request.method, request.version, parser.keep_alive());
  BodyState body;
  if (const std::string* expect = request.headers.find("Expect"))
    body.expectsContinue = request.version == 11 && equalsIgnoreCase(*expect, "100-continue");
  // One pointer, which std::function keeps without allocating.
  struct BodyCall {
    Connection* connection;
    RequestParser* parser;
    BodyState* state;
    ResponseWriter* writer;
  } bodyCall{this, &parser, &body, &writer};
  request.setBodyReader([call = &bodyCall] {
    return call->connection->readBody(*call->parser, *call->state, *call->writer);
  });
  try {
    handler_(request, writer);
  } catch (const std::exception& fault) {
    log("http: panic serving " + remoteAddress_ + ":", fault.what(), "(" + faultType() + ")");
    return Step::kClose;
  } catch (...) {
    log("http: panic serving " + remoteAddress_ + ":", "(" + faultType() + ")");
    return Step::kClose;
  }

  if (body.failed) {
    if (body.tooLarge && !writer.headSent() && !writer.abandoned()) {
      // The handler answered a body it could not have; the client learns why instead.
      answerAndClose(413, request.method, request.version, "413 Request Entity Too Large");
      return Step::kClose;
    }
    writer.setCloseAfter();
  } else if (!parser.is_done()) {
    // A client waiting for "100 Continue" may or may not send the body now, so where the next
    // request starts is unknown.
    if ((body.expectsContinue && !body.continueSent) || !discardBody(parser))
      writer.setCloseAfter();
  }
  return writer.finish() && !writer.closeAfter() ? Step::kNext : Step::kClose;
}

// Some clients end a body with an extra line end, which is not part of the next request.
Connection::Arrival Connection::skipEmptyLines() {
  for (;;) {
    if (buffer_.size() == 0) {
      beast::error_code ec;
      reader_.waitForBytes(waits_);
      size_t got = reader_.read_some(buffer_.prepare(kFirstReadSize), ec);
      reader_.waitForBytes(true);
      buffer_.commit(got);
      if (isWouldBlock(ec)) return Arrival::kNone;
      if (ec || got == 0) return Arrival::kEnded;
    }
    const char* data = static_cast<const char*>(buffer_.data().data());
    size_t n = 0;
    while (n < buffer_.size() && (data[n] == '\r' || data[n] == '\n')) ++n;
    if (n == 0) return Arrival::kBytes;
    buffer_.consume(n);
  }
}

namespace {

// True when the request line names a version of the form "HTTP/d.d" other than 1.0 or 1.1.
// Beast refuses such a version as soon as its eight bytes are in, before the line end may have
// arrived, so only the bytes up to the version decide: the answer must not depend on how the
// client's bytes happened to be split.
bool namesOtherVersion(const beast::flat_buffer& buffer) {
  std::string_view line(static_cast<const char*>(buffer.data().data()), buffer.size());
  line = line.substr(0, line.find('\n'));
  // method SP target SP version: neither the method nor the target holds a blank.
  size_t targetStart = line.find(' ');
  if (targetStart == std::string_view::npos) return false;
  size_t versionStart = line.find(' ', targetStart + 1);
  if (versionStart == std::string_view::npos) return false;
  std::string_view version = line.substr(versionStart + 1, 8);  // "HTTP/d.d"
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) &&
         version[6] == '.' && digit(version[7]) && version != "HTTP/1.0" &&
         version != "HTTP/1.1";
}

}  // namespace

void Connection::answerHeaderError(const beast::error_code& ec, const RequestParser& parser) {
  // A client that hangs up, at a request's start or within it, expects no answer.
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return;
  if (!isParseError(ec)) return;
  // Without a request line the answer takes the forms that fit any request.
  if (ec == bhttp::error::header_limit) {
    answerAndClose(431, parser.method, parser.version, "431 Request Header Fields Too Large");
  } else if (ec == bhttp::error::body_limit) {
    answerAndClose(413, parser.method, parser.version, "413 Request Entity Too Large");
  } else if (ec == bhttp::error::bad_version && namesOtherVersion(buffer_)) {
    answerAndClose(505, "", 11, "505 HTTP Version Not Supported");
  } else {
    answerAndClose(400, parser.method, parser.version, "400 Bad Request");
  }
}

void Connection::answerAndClose(int status, std::string_view method, int version,
                                std::string_view body) {
  ResponseWriter writer(&stream_, method, version, false);
  writer.header().set("Content-Type", "text/plain; charset=utf-8");
  writer.writeHeader(status);
  writer.write(body);
  writer.finish();
}

BodyResult Connection::readBody(RequestParser& parser, BodyState& state, ResponseWriter& writer) {
  if (parser.is_done()) return {true, {}, {}};
  if (state.expectsContinue && !state.continueSent) {
    state.continueSent = true;
    // Whatever the handler's answer already put on its way goes out before the interim one.
    if (!writer.flush() || !stream_.send(kContinue)) {
      state.failed = true;
      return {false, {}, "write " + remoteAddress_ + ": cannot send 100 Continue"};
    }
  }
  std::string body;
  // A Content-Length was already checked against the bound, but the bound may be configured
  // large: memory is promised up front only to a modest size, and grows with what arrives.
  constexpr uint64_t kMostReservedUpFront = 8 * 1024 * 1024;
  if (auto length = parser.content_length_remaining())
    body.reserve(static_cast<size_t>(std::min<uint64_t>(*length, kMostReservedUpFront)));
  parser.collectInto(body);
  beast::error_code ec;
  readRest(parser, ec);
  if (ec) {
    state.failed = true;
    state.tooLarge = ec == bhttp::error::body_limit;
    std::string reason = state.tooLarge
                             ? "request body larger than " + std::to_string(maxBodySize_) + " bytes"
                         : ec == bhttp::error::partial_message ? "unexpected end of stream"
                                                               : ec.message();
    return {false, {}, "read body from " + remoteAddress_ + ": " + reason};
  }
  return {true, std::move(body), {}};
}

bool Connection::discardBody(RequestParser& parser) {
  if (auto remaining = parser.content_length_remaining();
      remaining && *remaining > kMaxDiscardedBodyBytes)
    return false;
  parser.dropUpTo(kMaxDiscardedBodyBytes);
  beast::error_code ec;
  readRest(parser, ec);
  return !ec;
}

void Connection::readRest(RequestParser& parser, beast::error_code& ec) {
  if (!parser.chunked()) {
    bhttp::read(reader_, buffer_, parser, ec);
    return;
  }
  parser.eager(true);
  while (!parser.is_done()) {
    const size_t offered = std::min(buffer_.size(), kMaxUnparsedChunkedBytes);
    if (offered > 0) {
      const size_t used = parser.put(net::buffer(buffer_.data().data(), offered), ec);
      buffer_.consume(used);
      if (ec && ec != bhttp::error::need_more) return;
      ec = {};
      if (used > 0) continue;
      if (offered == kMaxUnparsedChunkedBytes) {
        ec = bhttp::error::buffer_overflow;
        return;
      }
    }
    const size_t got = reader_.read_some(buffer_.prepare(kFirstReadSize), ec);
    buffer_.commit(got);
    if (ec == net::error::eof) {
      ec = {};
      parser.put_eof(ec);
      return;
    }
    if (ec) return;
  }
}

ClientConnection::ClientConnection(ByteStream& stream, std::string remoteAddress,
                                   const Handler& handler, uint64_t maxBodySize,
                                   std::chrono::milliseconds requestTimeout)
    : remoteAddress_(std::move(remoteAddress)),
      connection_(std::make_unique<Connection>(stream, remoteAddress_, handler, maxBodySize,
                                               false, requestTimeout)) {}

std::optional<std::chrono::steady_clock::time_point> ClientConnection::partialRequestSince()
    const {
  return connection_->partialRequestSince();
}

ClientConnection::~ClientConnection() = default;

ClientConnection::Outcome ClientConnection::serveArrived() {
  try {
    return connection_->serveArrived() ? Outcome::kWaiting : Outcome::kEnded;
  } catch (const std::exception& fault) {
    // Only running out of memory gets here; the handler has its own guard.
    log("http: connection from " + remoteAddress_ + " failed:", fault.what());
    return Outcome::kEnded;
  }
}

void serveConnection(ByteStream& stream, const std::string& remoteAddress, const Handler& handler,
                     uint64_t maxBodySize) {
  try {
    Connection connection(stream, remoteAddress, handler, maxBodySize, true);
    while (connection.serveArrived()) {
    }
  } catch (const std::exception& fault) {
    log("http: connection from " + remoteAddress + " failed:", fault.what());
  }
}

}  // namespace possum::http
