// The connection loop driven through memory: whole client conversations in, wire bytes out.
#include "http/connection.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "http/memory_stream.h"
#include "support/http_response.h"

namespace possum::http {
namespace {

using possum::testing::HttpResponse;
using possum::testing::parseHttpResponses;

// Default body limit of these tests. The ones about the limit itself pass a smaller one, and those
// about endless chunk lines a larger one.
constexpr uint64_t kMaxBody = 1024 * 1024;

// What a handler saw of one request.
struct Seen {
  std::string method, target, path, rawQuery;
  bool hasQuery = false;
  // Both digits in one number: 11 for HTTP/1.1.
  int version = 0;
  std::string remoteAddress;
  Headers headers;
  BodyResult body;
  // Tells a body that was never asked for from one whose read failed; `body` holds a real result
  // only when this is set.
  bool bodyRead = false;
};

// Answers "<method> <path>" and records what it saw; reads the body when asked to and appends
// it to the answer.
struct Recorder {
  // One entry for each finished handler call, in request order. A request refused before the
  // handler leaves none, which is how the tests prove that the handler did not run.
  std::vector<Seen> seen;
  // Set it before serving. When false, the body is left for the connection to deal with after the
  // handler returns.
  bool readBody = true;

  Handler handler() {
    // The handler keeps a pointer to this recorder, so the recorder must stay in place and outlive
    // the serving.
    return [this](Request& request, ResponseWriter& response) {
      Seen s;
      s.method = request.method;
      s.target = request.target;
      s.path = request.path;
      s.rawQuery = request.rawQuery;
      s.hasQuery = request.hasQuery;
      s.version = request.version;
      s.remoteAddress = request.remoteAddress;
      s.headers = request.headers;
      if (readBody) {
        // Read before the first write, so that a 100 Continue prompted by the read can go out
        // ahead of the answer.
        s.body = request.readBody();
        s.bodyRead = true;
      }
      response.write(request.method + " " + request.path);
      // An empty or failed body adds nothing, so a request without a body is answered by just its
      // method and path.
      if (s.bodyRead && s.body.ok && !s.body.body.empty()) response.write(" " + s.body.body);
      // Moved last, because the lines above still use the recorded body.
      seen.push_back(std::move(s));
    };
  }
};

// Returns all the bytes sent back. The default `maxRead` puts no bound on a read; a small one cuts
// the input at many places.
std::string serve(const std::string& input, Recorder& recorder, size_t maxRead = SIZE_MAX,
                  uint64_t maxBody = kMaxBody) {
  return serveBytes(input, recorder.handler(), maxBody, maxRead);
}

// Encodes `body` in the chunked coding: "defgh" in twos becomes chunks of 2, 2 and 1 bytes and
// then the closing chunk of size 0. `chunkSize` must not be 0, or the loop would not advance.
std::string chunked(const std::string& body, size_t chunkSize) {
  std::string out;
  for (size_t i = 0; i < body.size(); i += chunkSize) {
    std::string part = body.substr(i, chunkSize);
    char size[20];
    // Chunk sizes are hexadecimal without a prefix, so 10000 is written as 2710.
    std::snprintf(size, sizeof size, "%zx", part.size());
    out += std::string(size) + "\r\n" + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST(Connection, FillsTheRequestFromTheWire) {
  Recorder recorder;
  // The path is decoded but the query is kept raw, so "%zz" passes here although it is refused in
  // a path. The method keeps its lower case, and the blanks around a field's value are dropped.
  serve(
      "get /a%20b/c?x=1&y=%zz HTTP/1.1\r\nHost: h\r\nX-Custom: one\r\nx-custom:   two \t\r\n"
      "Content-Length: 5\r\n\r\nhello",
      recorder);
  ASSERT_EQ(recorder.seen.size(), 1u);
  const Seen& s = recorder.seen[0];
  EXPECT_EQ(s.method, "get");
  EXPECT_EQ(s.target, "/a%20b/c?x=1&y=%zz");
  EXPECT_EQ(s.path, "/a b/c");
  EXPECT_EQ(s.rawQuery, "x=1&y=%zz");
  EXPECT_TRUE(s.hasQuery);
  EXPECT_EQ(s.version, 11);
  EXPECT_EQ(s.remoteAddress, "192.0.2.1:1234");
  // A repeated field is not merged: both spellings stay as separate entries in the order sent. The
  // assertion also guards the indexing below.
  ASSERT_EQ(s.headers.fields().size(), 4u);
  EXPECT_EQ(s.headers.fields()[1], (Headers::Field{"X-Custom", "one"}));
  EXPECT_EQ(s.headers.fields()[2], (Headers::Field{"x-custom", "two"}));
  EXPECT_TRUE(s.body.ok);
  EXPECT_EQ(s.body.body, "hello");
}

TEST(Connection, ReducesAbsoluteTargetsToPathAndQuery) {
  Recorder recorder;
  serve("GET http://example.com:8080/tax/7?full=1 HTTP/1.1\r\nHost: example.com\r\n\r\n",
        recorder);
  ASSERT_EQ(recorder.seen.size(), 1u);
  // The target stays as sent, while the path and query are what follows the host and port.
  EXPECT_EQ(recorder.seen[0].target, "http://example.com:8080/tax/7?full=1");
  EXPECT_EQ(recorder.seen[0].path, "/tax/7");
  EXPECT_EQ(recorder.seen[0].rawQuery, "full=1");
}

TEST(Connection, AnswersPipelinedRequestsInOrderWhateverTheReadSizes) {
  // Bodies framed by length and by chunks sit between requests without one. If a body's end were
  // found one byte off, the next request's head would be damaged and its answer wrong.
  const std::string input =
      "GET /one HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /two HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
      "PUT /three HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
      chunked("defgh", 2) + "GET /four HTTP/1.1\r\nHost: h\r\n\r\n";
  // Reads of 1 byte end at every possible place, reads of 7 at uneven ones, and the last size sets
  // no bound.
  for (size_t maxRead : {size_t{1}, size_t{7}, SIZE_MAX}) {
    Recorder recorder;
    std::vector<HttpResponse> responses = parseHttpResponses(serve(input, recorder, maxRead));
    ASSERT_EQ(responses.size(), 4u) << "reads of " << maxRead;
    EXPECT_EQ(responses[0].body, "GET /one");
    EXPECT_EQ(responses[1].body, "POST /two abc");
    EXPECT_EQ(responses[2].body, "PUT /three defgh");
    EXPECT_EQ(responses[3].body, "GET /four");
    for (const HttpResponse& r : responses) {
      EXPECT_EQ(r.status, 200);
      // Staying open is the default in HTTP/1.1, so it is not announced.
      EXPECT_FALSE(r.has("Connection")) << r.body;
    }
  }
}

TEST(Connection, SkipsEmptyLinesBetweenRequests) {
  for (size_t maxRead : {size_t{1}, SIZE_MAX}) {
    Recorder recorder;
    // The body is exactly the two bytes "ab". The line ends behind it belong neither to the body
    // nor to the next request and must be skipped.
    std::vector<HttpResponse> responses = parseHttpResponses(serve(
        "\r\nPOST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nab\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
        recorder, maxRead));
    ASSERT_EQ(responses.size(), 2u) << "reads of " << maxRead;
    EXPECT_EQ(responses[0].body, "POST /a ab");
    EXPECT_EQ(responses[1].body, "GET /b");
  }
}

TEST(Connection, KeepsOrClosesTheConnectionAsBothSidesAllow) {
  const struct {
    const char* name;
    std::string firstRequest;
    size_t expectedResponses;
    const char* connectionHeader;  // of the first response; "" for none
  } cases[] = {
      {"1.1 default", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", 2, ""},
      {"1.1 close", "GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 1, "close"},
      {"1.1 close among tokens", "GET /a HTTP/1.1\r\nConnection: foo, Close\r\n\r\n", 1, "close"},
      {"1.0 default", "GET /a HTTP/1.0\r\n\r\n", 1, "close"},
      {"1.0 keep-alive", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 2, "keep-alive"},
  };
  // A second request follows each first one as a probe: two answers mean that the connection was
  // kept, one that it was closed.
  for (const auto& c : cases) {
    Recorder recorder;
    std::vector<HttpResponse> responses = parseHttpResponses(
        serve(c.firstRequest + "GET /b HTTP/1.1\r\nHost: h\r\n\r\n", recorder));
    ASSERT_EQ(responses.size(), c.expectedResponses) << c.name;
    EXPECT_EQ(responses[0].version, "HTTP/1.1") << c.name;
    // HTTP/1.0 closes by default, so keeping the connection has to be announced, just as closing
    // has to be in HTTP/1.1.
    EXPECT_EQ(responses[0].value("Connection"), c.connectionHeader) << c.name;
    EXPECT_EQ(recorder.seen.size(), c.expectedResponses) << c.name;
  }
}

TEST(Connection, HandlerAskingToCloseEndsTheConnection) {
  Handler handler = [](Request&, ResponseWriter& response) {
    // The field set by the handler governs the connection as well as the answer, so the second
    // request is left unserved.
    response.header().set("Connection", "close");
    response.write("bye");
  };
  std::vector<HttpResponse> responses = parseHttpResponses(
      serveBytes("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", handler, kMaxBody));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].body, "bye");
}

TEST(Connection, AbandonedAnswerSendsNothingAndEndsTheConnection) {
  const struct {
    const char* name;
    std::string input;
    bool readBody;
  } cases[] = {
      {"body read", "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", true},
      {"body unread", "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", false},
      {"HTTP/1.0 keep-alive", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    int calls = 0;
    Handler handler = [&](Request& request, ResponseWriter& response) {
      ++calls;
      // Only the side effect of reading matters here: the outcome must be the same whether or not
      // the body was taken off the stream.
      if (c.readBody) (void)request.readBody();
      response.writeHeader(500);
      response.write("partial");
      // The status and text written before this call must still be held back at this point, and
      // what is written after it is dropped, so not one byte reaches the client.
      response.abandon();
      response.write(" and more");
    };
    const std::string wire = serveBytes(c.input + "GET /b HTTP/1.1\r\n\r\n", handler, kMaxBody);
    EXPECT_EQ(wire, "") << c.name;
    EXPECT_EQ(calls, 1) << c.name << ": the request after it is not served";
  }
}

TEST(Connection, LongAnswerIsChunkedFor11AndCloseDelimitedFor10) {
  // Long enough that the answer is sent before its full length is known, so it cannot carry a
  // length and needs another way to mark its end.
  const std::string big(5000, 'x');
  Handler handler = [&](Request&, ResponseWriter& response) { response.write(big); };
  std::vector<HttpResponse> r11 = parseHttpResponses(serveBytes(
      "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", handler, kMaxBody));
  ASSERT_EQ(r11.size(), 2u);
  EXPECT_TRUE(r11[0].chunked);
  EXPECT_EQ(r11[0].body, big);

  // HTTP/1.0 has no chunked coding, so closing the connection marks the end of the body. That
  // overrides the keep-alive asked for, and the second request gets no answer.
  std::vector<HttpResponse> r10 = parseHttpResponses(serveBytes(
      "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n", handler,
      kMaxBody));
  ASSERT_EQ(r10.size(), 1u);
  EXPECT_TRUE(r10[0].closeDelimited);
  EXPECT_EQ(r10[0].body, big);
}

TEST(Connection, HeadAnswerHasHeadersButNoBody) {
  Recorder recorder;
  std::string out = serve("HEAD /x HTTP/1.1\r\n\r\nGET /y HTTP/1.1\r\n\r\n", recorder);
  // Receives the length of the first answer, which is where the second one starts. The parser has
  // to be told that this was a HEAD request, or it would take the next answer's bytes for the
  // announced body.
  size_t consumed = 0;
  std::optional<HttpResponse> head =
      possum::testing::parseHttpResponse(out, consumed, false, /*headRequest=*/true);
  ASSERT_TRUE(head);
  // The length is the one a body would have had: "HEAD /x" is 7 bytes.
  EXPECT_EQ(head->value("Content-Length"), "7");
  std::vector<HttpResponse> rest = parseHttpResponses(std::string_view(out).substr(consumed));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].body, "GET /y");
}

TEST(Connection, RefusesBrokenRequestsWith400AndCloses) {
  // Once a request is broken, where the next one starts is in doubt, so the connection must close.
  // With both a length and a coding, for instance, the body would end after 3 bytes by one and
  // after 13 by the other.
  const struct {
    const char* name;
    const char* request;
  } cases[] = {
      {"not http", "HELLO\r\n\r\n"},
      {"bad version", "GET / HTTP/x.1\r\n\r\n"},
      {"no version", "GET /\r\n\r\n"},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"target without slash", "GET stock HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"space in header name", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n"},
      {"bad content length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"},
      {"two content lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"},
      {"coding other than chunked last", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"},
      {"length and coding together",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
      {"bare line feeds", "GET / HTTP/1.1\nHost: h\n\n"},
      {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    // The handler leaves the body alone, so the bad chunk size is met only when the connection
    // discards what is left.
    recorder.readBody = false;
    std::vector<HttpResponse> responses = parseHttpResponses(
        serve(std::string(c.request) + "GET /next HTTP/1.1\r\n\r\n", recorder));
    if (std::string_view(c.name) == "bad chunk size") {
      // The head was fine, so the handler ran; the broken body only ends the connection.
      ASSERT_EQ(responses.size(), 1u) << c.name;
      EXPECT_EQ(responses[0].value("Connection"), "close") << c.name;
      continue;
    }
    ASSERT_EQ(responses.size(), 1u) << c.name;
    EXPECT_EQ(responses[0].status, 400) << c.name;
    EXPECT_EQ(responses[0].reason, "Bad Request") << c.name;
    EXPECT_EQ(responses[0].value("Connection"), "close") << c.name;
    // For these cases the fault lies in the head, and the request must be refused before the
    // handler sees it.
    EXPECT_TRUE(recorder.seen.empty()) << c.name;
  }
}

TEST(Connection, HeaderOverTheLimitGets431AndCloses) {
  Recorder recorder;
  // The value alone is as long as the limit, so the name and the request line push the head over
  // it.
  std::string request = "GET / HTTP/1.1\r\nX-Big: " + std::string(kMaxHeaderBytes, 'a') +
                        "\r\n\r\nGET /next HTTP/1.1\r\n\r\n";
  std::vector<HttpResponse> responses = parseHttpResponses(serve(request, recorder));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 431);
  EXPECT_EQ(responses[0].reason, "Request Header Fields Too Large");
  EXPECT_EQ(responses[0].value("Connection"), "close");
  EXPECT_TRUE(recorder.seen.empty());
}

TEST(Connection, HeaderOfAMebibyteIsAccepted) {
  Recorder recorder;
  std::string request = "GET / HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n";
  // With reads of 64 KiB the head takes more than 16 of them, so it has to be collected across
  // reads.
  std::vector<HttpResponse> responses = parseHttpResponses(serve(request, recorder, 65536));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 200);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].headers.find("X-Big")->size(), size_t{1} << 20);
}

TEST(Connection, OtherHttpVersionsGet505) {
  // The first input is how an HTTP/2 client opens a connection. The second shows that a higher
  // minor version is not treated as 1.1.
  for (const char* request : {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "GET / HTTP/1.2\r\n\r\n",
                              "GET / HTTP/0.9\r\n\r\n"}) {
    Recorder recorder;
    std::vector<HttpResponse> responses = parseHttpResponses(serve(request, recorder));
    ASSERT_EQ(responses.size(), 1u) << request;
    EXPECT_EQ(responses[0].status, 505) << request;
    EXPECT_TRUE(recorder.seen.empty()) << request;
  }
}

TEST(Connection, DeclaredBodyOverTheLimitGets413WithoutRunningTheHandler) {
  Recorder recorder;
  // The declared length of 101 exceeds the limit of 100, so the head alone settles it. A chunked
  // body reveals its size only as it is read, which is why that case further down does reach the
  // handler.
  std::string out = serve(
      "POST /upload/a HTTP/1.1\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'b'), recorder,
      SIZE_MAX, 100);
  std::vector<HttpResponse> responses = parseHttpResponses(out);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 413);
  EXPECT_EQ(responses[0].value("Connection"), "close");
  EXPECT_FALSE(responses[0].body.empty());
  EXPECT_TRUE(recorder.seen.empty());
}

TEST(Connection, BodyAtTheLimitIsRead) {
  Recorder recorder;
  // The limit is inclusive: a body of exactly 100 bytes passes.
  serve("POST /a HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'), recorder,
        SIZE_MAX, 100);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_TRUE(recorder.seen[0].body.ok);
  EXPECT_EQ(recorder.seen[0].body.body.size(), 100u);
}

TEST(Connection, ChunkedBodyOverTheLimitFailsTheReadAndGets413) {
  Recorder recorder;
  // The chunks hold 40, 40, 40 and 30 bytes, so the third one takes the total to 120, past the
  // limit of 100.
  std::string out = serve("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              chunked(std::string(150, 'c'), 40) + "GET /next HTTP/1.1\r\n\r\n",
                          recorder, SIZE_MAX, 100);
  std::vector<HttpResponse> responses = parseHttpResponses(out);
  ASSERT_EQ(responses.size(), 1u);
  // The handler wrote its usual answer after the failed read, yet the client gets the 413 in its
  // place.
  EXPECT_EQ(responses[0].status, 413);
  EXPECT_EQ(responses[0].value("Connection"), "close");
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_FALSE(recorder.seen[0].body.ok);
  EXPECT_NE(recorder.seen[0].body.error.find("larger than 100 bytes"), std::string::npos)
      << recorder.seen[0].body.error;
}

TEST(Connection, EndlessChunkLineEndsTheConnectionAfterABoundedRead) {
  const struct {
    const char* name;
    std::string start;
    char filler;
  } cases[] = {{"extension", "5;", 'a'}, {"leading zeros", "", '0'}};
  for (const auto& c : cases) {
    for (bool readBody : {true, false}) {  // read by the handler, or discarded after it
      const std::string where = std::string(c.name) + (readBody ? ", read" : ", discarded");
      // 16 MiB of filler without a line end, so the chunk's size line never completes. The stream
      // is built here, not through the helper, because the test needs its count of consumed bytes.
      MemoryStream stream("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + c.start +
                          std::string(16 << 20, c.filler));
      Recorder recorder;
      recorder.readBody = readBody;
      // The body limit of 64 MiB is larger than the whole input, so it cannot be what stops the
      // reading.
      serveConnection(stream, "192.0.2.1:1234", recorder.handler(), 64 << 20);
      // Far below the 16 MiB on offer: the connection has to give up on the line itself, not read
      // until the input ends.
      EXPECT_LT(stream.consumed(), kMaxHeaderBytes + (256 << 10)) << where;
      std::vector<HttpResponse> responses = parseHttpResponses(stream.output());
      ASSERT_EQ(responses.size(), 1u) << where;
      EXPECT_EQ(responses[0].value("Connection"), "close") << where;
      ASSERT_EQ(recorder.seen.size(), 1u) << where;
      if (readBody) {
        EXPECT_FALSE(recorder.seen[0].body.ok) << where;
      }
    }
  }
}

TEST(Connection, AnUnendedChunkLineCostsAFewKiBNotAWholeHeadsWorth) {
  // An opened quote runs the extension on; small reads once made every read parse the line
  // again from its start.
  const struct {
    const char* name;
    std::string start;
    char filler;
  } cases[] = {{"quoted extension", "5;x=\"", 'a'}, {"extension", "5;", 'a'},
               {"leading zeros", "", '0'}};
  for (const auto& c : cases) {
    for (bool readBody : {true, false}) {
      const std::string where = std::string(c.name) + (readBody ? ", read" : ", discarded");
      const std::string head = "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
      // Reads of 512 bytes spread the line over many calls, and 256 KiB of filler is well beyond
      // what may be taken.
      MemoryStream stream(head + c.start + std::string(256 << 10, c.filler), 512);
      Recorder recorder;
      recorder.readBody = readBody;
      serveConnection(stream, "192.0.2.1:1234", recorder.handler(), 64 << 20);
      // At most 16 KiB may be read beyond the head, a much tighter bound than the one in the test
      // above.
      EXPECT_LE(stream.consumed(), head.size() + (16 << 10)) << where;
      std::vector<HttpResponse> responses = parseHttpResponses(stream.output());
      ASSERT_EQ(responses.size(), 1u) << where;
      EXPECT_EQ(responses[0].value("Connection"), "close") << where;
    }
  }
}

TEST(Connection, AChunkLineIsTakenOrRefusedByItsLengthNotByHowItArrived) {
  // The length at which a line is refused lies between 6 and 10 KiB and covers extensions and
  // leading zeros alike. Zeros in front do not change the size: the long run ending in 5 still
  // announces the 5 bytes of "hello".
  const struct {
    const char* name;
    std::string line;  // before its CRLF
    bool ok;
  } cases[] = {
      {"a short extension", "5;a=b", true},
      {"6 KiB of extension", "5;x=\"" + std::string(6 << 10, 'q') + "\"", true},
      {"6 KiB of leading zeros", std::string(6 << 10, '0') + "5", true},
      {"10 KiB of extension", "5;x=\"" + std::string(10 << 10, 'q') + "\"", false},
      {"10 KiB of leading zeros", std::string(10 << 10, '0') + "5", false},
      {"a quote that runs past the line's end", "5;x=\"abc", false},
  };
  for (const auto& c : cases) {
    const std::string input = "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + c.line +
                              "\r\nhello\r\n0\r\n\r\nGET /next HTTP/1.1\r\n\r\n";
    // The same line must get the same verdict in one piece, in 7-byte pieces and in 4 KiB pieces,
    // the last of which split the long lines only once or twice.
    for (size_t maxRead : {SIZE_MAX, size_t{7}, size_t{4096}}) {
      Recorder recorder;
      serve(input, recorder, maxRead);
      // The head is fine in every case, so the handler runs even when the chunk line is refused.
      ASSERT_FALSE(recorder.seen.empty()) << c.name << ", reads of " << maxRead;
      EXPECT_EQ(recorder.seen[0].body.ok, c.ok) << c.name << ", reads of " << maxRead;
      if (c.ok) {
        EXPECT_EQ(recorder.seen[0].body.body, "hello") << c.name;
      }
      // After a good body the next request is found and served. After a refused line the body's
      // end is unknown, so nothing more is served.
      EXPECT_EQ(recorder.seen.size(), c.ok ? 2u : 1u) << c.name << ", reads of " << maxRead;
    }
  }
}

TEST(Connection, BodyCutShortIsAReadError) {
  Recorder recorder;
  // The input ends after 3 of the 10 declared bytes. The handler still runs and learns of it from
  // the read, which has to give a reason.
  serve("POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", recorder);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_FALSE(recorder.seen[0].body.ok);
  EXPECT_FALSE(recorder.seen[0].body.error.empty());
}

TEST(Connection, SendsContinueOnlyWhenTheHandlerReadsTheBody) {
  const std::string request =
      "PUT /f HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\ndata"
      "GET /next HTTP/1.1\r\n\r\n";
  {
    Recorder recorder;
    std::string out = serve(request, recorder);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // output begins with the interim answer and goes straight on to the final one.
    ASSERT_EQ(out.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << out;
    std::vector<HttpResponse> responses = parseHttpResponses(out);
    // The interim answer is parsed as a response of its own, so the handler's answers are at 1 and
    // 2.
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[1].body, "PUT /f data");
    EXPECT_EQ(responses[2].body, "GET /next");
  }
  {
    // Whether the client will send the body now is unknown, so the connection ends.
    Recorder recorder;
    // Without a read no 100 Continue is sent, and a client may then either hold the body back or
    // send it anyway.
    recorder.readBody = false;
    std::string out = serve(request, recorder);
    EXPECT_EQ(out.find("100 Continue"), std::string::npos) << out;
    std::vector<HttpResponse> responses = parseHttpResponses(out);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 200);
    EXPECT_EQ(responses[0].value("Connection"), "close");
  }
}

TEST(Connection, NoContinueForHttp10OrWithoutBody) {
  // An HTTP/1.0 client does not know interim answers, and a request without a body has nothing to
  // wait for. Reading succeeds in both cases.
  for (const char* request :
       {"PUT /f HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\ndata",
        "GET /f HTTP/1.1\r\nExpect: 100-continue\r\n\r\n"}) {
    Recorder recorder;
    std::string out = serve(request, recorder);
    EXPECT_EQ(out.find("100 Continue"), std::string::npos) << request;
    ASSERT_EQ(recorder.seen.size(), 1u) << request;
    EXPECT_TRUE(recorder.seen[0].body.ok) << request;
  }
}

TEST(Connection, UnreadBodyIsDiscardedUpToItsBound) {
  // The lengths written out in the first two heads must match kMaxDiscardedBodyBytes and one more
  // than it, so changing that constant means changing them too. The chunked body at the bound is
  // longer on the wire because of its chunk lines and still passes, so only the bytes of the body
  // count.
  const struct {
    const char* name;
    std::string head;
    std::string body;
    bool keepsConnection;
  } cases[] = {
      {"length at the bound", "Content-Length: 262144\r\n",
       std::string(kMaxDiscardedBodyBytes, 'x'), true},
      {"length over the bound", "Content-Length: 262145\r\n",
       std::string(kMaxDiscardedBodyBytes + 1, 'x'), false},
      {"chunked at the bound", "Transfer-Encoding: chunked\r\n",
       chunked(std::string(kMaxDiscardedBodyBytes, 'x'), 10000), true},
      {"chunked over the bound", "Transfer-Encoding: chunked\r\n",
       chunked(std::string(kMaxDiscardedBodyBytes + 1, 'x'), 10000), false},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    recorder.readBody = false;
    std::vector<HttpResponse> responses = parseHttpResponses(
        serve("POST /a HTTP/1.1\r\n" + c.head + "\r\n" + c.body + "GET /next HTTP/1.1\r\n\r\n",
              recorder));
    // The bound is inclusive: one byte more and the connection closes, though the first request
    // still gets its 200.
    ASSERT_EQ(responses.size(), c.keepsConnection ? 2u : 1u) << c.name;
    EXPECT_EQ(responses[0].status, 200) << c.name;
    EXPECT_EQ(responses[0].value("Connection"), c.keepsConnection ? "" : "close") << c.name;
    if (c.keepsConnection) {
      EXPECT_EQ(responses[1].body, "GET /next") << c.name;
    }
  }
}

TEST(Connection, FailingHandlerIsLoggedAndEndsOnlyItsConnection) {
  Handler handler = [](Request& request, ResponseWriter& response) {
    // Thrown before anything is written, so the client gets no answer at all, not even an error
    // status.
    if (request.path == "/boom") throw std::runtime_error("index out of range");
    response.write("fine");
  };
  ::testing::internal::CaptureStderr();
  std::string out = serveBytes("GET /boom HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n", handler,
                               kMaxBody);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  // The log line carries the peer's address, the exception's message and, in parentheses, its
  // type.
  EXPECT_NE(log.find("http: panic serving 192.0.2.1:1234: index out of range (std::runtime_error)\n"),
            std::string::npos)
      << log;
  ::testing::internal::CaptureStderr();
  // A thrown int has no message, so the line shows just the type. This also proves that values
  // outside the std::exception family are caught.
  serveBytes("GET /boom HTTP/1.1\r\n\r\n", [](Request&, ResponseWriter&) { throw 7; }, kMaxBody);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("http: panic serving 192.0.2.1:1234: (int)\n"), std::string::npos) << log;
  // The next connection is served as usual.
  std::vector<HttpResponse> responses =
      parseHttpResponses(serveBytes("GET /next HTTP/1.1\r\n\r\n", handler, kMaxBody));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].body, "fine");
}

TEST(Connection, ClientLeavingMidRequestGetsNoAnswer) {
  // The client leaves before sending anything, inside a header and inside the request line. A head
  // cut short is not a broken one, so no 400 is sent.
  for (const char* input : {"", "GET /a HTTP/1.1\r\nHost:", "GET /a HTT"}) {
    Recorder recorder;
    EXPECT_EQ(serve(input, recorder), "") << input;
    EXPECT_TRUE(recorder.seen.empty()) << input;
  }
}

}  // namespace
}  // namespace possum::http
