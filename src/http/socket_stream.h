// A ByteStream over a connected TCP socket.
#pragma once

#include "http/byte_stream.h"

namespace possum::http {

// How long a request in progress may wait on its client, unless set otherwise.
constexpr std::chrono::milliseconds kDefaultStallTimeout{30'000};

class SocketStream : public ByteStream {
 public:
  // Takes ownership of the connected socket `fd`, which it makes non-blocking: every wait
  // happens in poll, where it can end.
  explicit SocketStream(int fd);
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  size_t readSome(char* data, size_t size, std::error_code& error) override;
  size_t readArrived(char* data, size_t size, std::error_code& error) override;
  void setReadDeadline(std::chrono::steady_clock::time_point deadline) override {
    readDeadline_ = deadline;
  }
  // From now on no wait for the client lasts longer than `timeout`: a send the client does
  // not make room for, a read it sends nothing for (besides the read deadline). A send that
  // waited so long fails, and the stream is then closed without lingering.
  void setStallTimeout(std::chrono::milliseconds timeout) { stallTimeout_ = timeout; }
  int fd() const { return fd_; }
  // Whether the connection is still being set up (a TLS handshake), so that no request can
  // have begun on it yet.
  virtual bool handshaking() const { return false; }
  // Whether a send ran out of time: the client is not reading.
  bool stalled() const { return stalled_; }
  // Both block until every byte is handed to the kernel; false when the peer is gone, or took
  // no byte for the stall time-out.
  bool send(std::string_view bytes) override;
  bool sendFile(int fd, uint64_t offset, uint64_t length) override;
  // The bytes wait in the kernel until the file's first bytes join them in one segment.
  bool sendWithFile(std::string_view bytes, int fd, uint64_t offset, uint64_t length) override;

  // Ends the connection from this side. What the client still sends for a short while is read
  // and dropped first: closing a socket with unread bytes resets the connection, and the
  // client could lose the response it has not read yet.
  virtual void close();
  // Bytes already read from the socket and waiting in the stream: none in a plain socket.
  virtual bool hasBufferedBytes() const { return false; }
  // Whether the last read left nothing behind: it found no byte, or fewer than it had room
  // for, so the socket was empty at that moment and whatever comes later raises a new event.
  // A connection watched for edges only must be read until this holds.
  bool drained() const { return drained_ && !hasBufferedBytes(); }

 protected:
  // Waits until the socket can take bytes, or has bytes to read (for at most the stall
  // time-out, and a read until the read deadline); false, with `error` set, when the wait
  // failed or the time ran out.
  bool waitWritable(std::error_code& error);
  bool waitReadable(std::error_code& error);
  std::chrono::steady_clock::time_point readDeadline() const { return readDeadline_; }
  void setDrained(bool drained) { drained_ = drained; }

 private:
  bool sendAll(std::string_view bytes, int flags);

  int fd_;
  bool drained_ = true;  // a new connection's first bytes raise their event when it joins
  bool stalled_ = false;
  std::chrono::milliseconds stallTimeout_ = kDefaultStallTimeout;
  std::chrono::steady_clock::time_point readDeadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace possum::http
