// The connection's answers do not depend on how the network splits a client's bytes: the same
// conversation handed over whole and in reads of every small size gets the same answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "http/connection.h"
#include "http/memory_stream.h"
#include "support/http_response.h"

namespace possum::http {
namespace {

using possum::testing::HttpResponse;
using possum::testing::parseHttpResponses;

// The statuses of the answers to `input`, served with reads of at most `maxRead` bytes.
std::vector<int> statuses(const std::string& input, size_t maxRead) {
  Handler handler = [](Request&, ResponseWriter& response) { response.write("ok"); };
  std::vector<int> out;
  for (const HttpResponse& r : parseHttpResponses(serveBytes(input, handler, 1024, maxRead)))
    out.push_back(r.status);
  return out;
}

TEST(ConnectionSplitting, VersionIsJudgedAlikeWhereverTheReadsEnd) {
  const struct {
    std::string input;
    int status;
  } cases[] = {
      // A read that ends right after the version used to turn 505 into 400.
      {"POST /\x9a HTTP/5.1\r\nContent-Length: 2\r\n\r\n", 505},
      {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
      {"GET / HTTP/0.9\r\n\r\n", 505},
      {"GET / HTTP/2.0x\r\n\r\n", 505},  // refused at the version, before the rest is looked at
      {"GET /a b HTTP/2.0\r\n\r\n", 400},  // the version would start at "b"
      {"GET / HTTP/1.1x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    for (size_t maxRead = 1; maxRead <= c.input.size(); ++maxRead) {
      EXPECT_EQ(statuses(c.input, maxRead), std::vector<int>{c.status})
          << "reads of " << maxRead << ": " << c.input;
    }
    EXPECT_EQ(statuses(c.input, SIZE_MAX), std::vector<int>{c.status}) << c.input;
  }
}

// Whether the handler could read the body, and the status and Connection field of each answer,
// served with reads of at most `maxRead` bytes and a body limit of 1024 bytes.
std::string bodyOutcome(const std::string& input, size_t maxRead) {
  std::string seen;
  Handler handler = [&seen](Request& request, ResponseWriter& response) {
    const BodyResult& body = request.readBody();
    seen += body.ok ? "read " + std::to_string(body.body.size()) : "unread";
    response.write("ok");
  };
  for (const HttpResponse& r : parseHttpResponses(serveBytes(input, handler, 1024, maxRead)))
    seen += " " + std::to_string(r.status) + (r.value("Connection") == "close" ? " close" : "");
  return seen;
}

std::string chunk(size_t size, char fill) {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", size);
  return line + std::string(size, fill) + "\r\n";
}

TEST(ConnectionSplitting, ChunkedBodyIsMeasuredAlikeWhereverTheReadsEnd) {
  const std::string head = "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    std::string input;
    std::string outcome;
  } cases[] = {
      // A quoted extension that runs past its line's end and the input: the body never ends.
      // It used to be counted again on every read and refused as too large in small reads.
      {head + "92;ext=\"e HTTP/5\r\n" + std::string(300, 'x'), "unread 200 close"},
      {head + chunk(512, 'a') + chunk(512, 'b') + "0\r\n\r\n", "read 1024 200"},
      {head + chunk(512, 'a') + chunk(513, 'b') + "0\r\n\r\n", "unread 413 close"},
      {head + "401;a=\"b\"\r\n" + std::string(1025, 'c') + "\r\n0\r\n\r\n", "unread 413 close"},
  };
  for (const auto& c : cases) {
    for (size_t maxRead : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, SIZE_MAX})
      EXPECT_EQ(bodyOutcome(c.input, maxRead), c.outcome) << "reads of " << maxRead;
  }
}

}  // namespace
}  // namespace possum::http
