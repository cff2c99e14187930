// A connection served a burst at a time: what has arrived is answered, and a head still on its
// way leaves the connection waiting without losing what was read of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "http/connection.h"
#include "support/http_response.h"

namespace possum::http {
namespace {

using possum::testing::HttpResponse;
using possum::testing::parseHttpResponses;

// A client that sends its bytes in bursts. Reading without waiting takes what has arrived;
// reading with waiting, as a body is read, lets the next burst arrive first.
class BurstStream : public ByteStream {
 public:
  void arrive(std::string burst) { pending_.push_back(std::move(burst)); }
  void hangUp() { closed_ = true; }

  size_t readArrived(char* data, size_t size, std::error_code& error) override {
    error.clear();
    if (at_hand_.empty() && !pending_.empty()) {
      at_hand_ = std::move(pending_.front());
      pending_.pop_front();
    }
    if (at_hand_.empty()) {
      if (!closed_) error = std::make_error_code(std::errc::operation_would_block);
      return 0;
    }
    const size_t n = std::min(size, at_hand_.size());
    at_hand_.copy(data, n);
    at_hand_.erase(0, n);
    return n;
  }
  size_t readSome(char* data, size_t size, std::error_code& error) override {
    size_t n = readArrived(data, size, error);
    if (error == std::errc::operation_would_block) {
      ADD_FAILURE() << "the connection waited for bytes that had not been sent";
      error.clear();
    }
    return n;
  }
  bool send(std::string_view bytes) override {
    output_.append(bytes);
    return true;
  }
  bool sendFile(int, uint64_t, uint64_t) override { return false; }

  // What was sent since the last call.
  std::string takeOutput() { return std::exchange(output_, {}); }

 private:
  std::deque<std::string> pending_;
  std::string at_hand_;
  std::string output_;
  bool closed_ = false;
};

// Answers "<method> <path>", followed by the body when there is one.
Handler echo() {
  return [](Request& request, ResponseWriter& response) {
    std::string answer = request.method + " " + request.path;
    const BodyResult& body = request.readBody();
    if (body.ok && !body.body.empty()) answer += " " + body.body;
    response.write(answer);
  };
}

std::vector<std::string> bodiesOf(const std::string& wire) {
  std::vector<std::string> bodies;
  for (const HttpResponse& response : parseHttpResponses(wire)) bodies.push_back(response.body);
  return bodies;
}

TEST(ClientConnection, AnswersWhatHasArrivedAndWaitsForTheRest) {
  BurstStream stream;
  Handler handler = echo();
  ClientConnection connection(stream, "192.0.2.1:1234", handler, 1 << 20);

  // Nothing sent yet, then a head cut in the middle of its request line and of a header.
  EXPECT_EQ(connection.serveArrived(), ClientConnection::Outcome::kWaiting);
  stream.arrive("GET /a HT");
  EXPECT_EQ(connection.serveArrived(), ClientConnection::Outcome::kWaiting);
  stream.arrive("TP/1.1\r\nHo");
  EXPECT_EQ(connection.serveArrived(), ClientConnection::Outcome::kWaiting);
  EXPECT_EQ(stream.takeOutput(), "");

  // The rest of that head and two more requests behind it: all three answered, in order.
  stream.arrive("st: x\r\n\r\nGET /b HTTP/1.1\r\n\r\n\r\nGET /c HTTP/1.1\r\n\r\n");
  EXPECT_EQ(connection.serveArrived(), ClientConnection::Outcome::kWaiting);
  EXPECT_EQ(bodiesOf(stream.takeOutput()), (std::vector<std::string>{"GET /a", "GET /b", "GET /c"}));

  stream.hangUp();
  EXPECT_EQ(connection.serveArrived(), ClientConnection::Outcome::kEnded);
  EXPECT_EQ(stream.takeOutput(), "");
}

TEST(ClientConnection, BodyIsWaitedForOnceItsHeadIsIn) {
  BurstStream stream;
  Handler handler = echo();
  ClientConnection connection(stream, "192.0.2.1:1234", handler, 1 << 20);
  stream.arrive("POST /sale HTTP/1.1\r\nContent-Length: 10\r\n\r\nfirst");
  stream.arrive("-half");
  stream.arrive("GET /next HTTP/1.1\r\n");
  EXPECT_EQ(connection.serveArrived(), ClientConnection::Outcome::kWaiting);
  EXPECT_EQ(bodiesOf(stream.takeOutput()), (std::vector<std::string>{"POST /sale first-half"}));
  EXPECT_EQ(connection.serveArrived(), ClientConnection::Outcome::kWaiting);  // a head half in
  EXPECT_EQ(stream.takeOutput(), "");

  stream.arrive("\r\n");
  EXPECT_EQ(connection.serveArrived(), ClientConnection::Outcome::kWaiting);
  EXPECT_EQ(bodiesOf(stream.takeOutput()), (std::vector<std::string>{"GET /next"}));
}

TEST(ClientConnection, ClientLeavingMidHeadGetsNoAnswerAndBrokenHeadsStill400) {
  {
    BurstStream stream;
    Handler handler = echo();
    ClientConnection connection(stream, "192.0.2.1:1234", handler, 1 << 20);
    stream.arrive("GET /a HTTP/1.1\r\nHost");
    EXPECT_EQ(connection.serveArrived(), ClientConnection::Outcome::kWaiting);
    stream.hangUp();
    EXPECT_EQ(connection.serveArrived(), ClientConnection::Outcome::kEnded);
    EXPECT_EQ(stream.takeOutput(), "");
  }
  {
    BurstStream stream;
    Handler handler = echo();
    ClientConnection connection(stream, "192.0.2.1:1234", handler, 1 << 20);
    stream.arrive("GET /a HTTP/1.1\r\nHo");
    EXPECT_EQ(connection.serveArrived(), ClientConnection::Outcome::kWaiting);
    stream.arrive("st without a colon\r\n\r\n");
    EXPECT_EQ(connection.serveArrived(), ClientConnection::Outcome::kEnded);
    std::vector<HttpResponse> responses = parseHttpResponses(stream.takeOutput());
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 400);
  }
}

}  // namespace
}  // namespace possum::http
