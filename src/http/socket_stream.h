// A ByteStream over a connected TCP socket.
#pragma once

#include "http/byte_stream.h"

namespace possum::http {

class SocketStream : public ByteStream {
 public:
  // Takes ownership of the connected socket `fd`.
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  size_t readSome(char* data, size_t size, std::error_code& error) override;
  size_t readArrived(char* data, size_t size, std::error_code& error) override;
  void setReadDeadline(std::chrono::steady_clock::time_point deadline) override {
    readDeadline_ = deadline;
  }
  int fd() const { return fd_; }
  // Both block until every byte is handed to the kernel; false when the peer is gone.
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
  // Waits until the socket can take bytes, or has bytes to read (for at most until the read
  // deadline); false when the wait failed or the deadline passed.
  bool waitWritable();
  bool waitReadable(std::error_code& error);
  std::chrono::steady_clock::time_point readDeadline() const { return readDeadline_; }
  void setDrained(bool drained) { drained_ = drained; }

 private:
  bool sendAll(std::string_view bytes, int flags);

  int fd_;
  bool drained_ = true;  // a new connection's first bytes raise their event when it joins
  std::chrono::steady_clock::time_point readDeadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace possum::http
