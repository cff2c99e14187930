// The connection's answers do not depend on how the network splits a client's bytes: the same
// conversation handed over whole and in reads of every small size gets the same answers.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace possum::http
