// HTTPS on the server's port: start-up with broken TLS settings, the handshake (versions,
// ciphers and whose order decides) and what a client that fails it costs, static files with
// ranges over both transports, and pipelined requests whose bytes share TLS records.
#include <openssl/ssl.h>

#include <thread>

#include "e2e/server_fixture.h"
#include "support/test_certificate.h"

namespace possum::testing {
namespace {

class Tls : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    makeFolder("uploads");
    tls = true;
  }
};

TEST_F(Tls, UnusableSettingsStopTheStartWithStatus2AndTheReasonBeforeAnyDatabase) {
  ASSERT_TRUE(makeTestCertificate(path("cert.pem"), path("key.pem")));
  ASSERT_TRUE(makeTestCertificate(path("other-cert.pem"), path("other-key.pem")));
  writeFile("garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  const struct {
    const char* name;
    std::string yaml;
    std::string reason;  // part of the log line
  } cases[] = {
      {"certificate without key", "tlscert: " + path("cert.pem") + "\n",
       "Cannot serve HTTPS: tlscert and tlskey must be set together; stopping with status 2"},
      {"key without certificate", "tlskey: " + path("key.pem") + "\n",
       "Cannot serve HTTPS: tlscert and tlskey must be set together; stopping with status 2"},
      {"certificate missing",
       "tlscert: " + path("none.pem") + "\ntlskey: " + path("key.pem") + "\n",
       "Cannot serve HTTPS: tlscert " + path("none.pem") + ": "},
      {"key missing", "tlscert: " + path("cert.pem") + "\ntlskey: " + path("none.pem") + "\n",
       "Cannot serve HTTPS: tlskey " + path("none.pem") + ": "},
      {"certificate not PEM",
       "tlscert: " + path("garbage.pem") + "\ntlskey: " + path("key.pem") + "\n",
       "Cannot serve HTTPS: tlscert " + path("garbage.pem") + ": "},
      {"key of another certificate",
       "tlscert: " + path("cert.pem") + "\ntlskey: " + path("other-key.pem") + "\n",
       "Cannot serve HTTPS: tlskey " + path("other-key.pem") +
           " does not belong to the certificate in " + path("cert.pem")},
      {"certificate given as key",
       "tlscert: " + path("cert.pem") + "\ntlskey: " + path("cert.pem") + "\n",
       "Cannot serve HTTPS: tlskey " + path("cert.pem") + ": "},
  };
  for (const auto& c : cases) {
    settings.extraYaml = c.yaml;
    const RunResult run = runToExit({"-config", writeConfig()});
    EXPECT_TRUE(run.exited) << c.name;
    EXPECT_EQ(run.status, 2) << c.name << "; log:\n" << run.log;
    EXPECT_NE(run.log.find(c.reason), std::string::npos) << c.name << "; log:\n" << run.log;
    EXPECT_EQ(run.log.find("PRIVATE KEY-----"), std::string::npos) << c.name;
    EXPECT_FALSE(exists("possum.db")) << c.name;
  }
}

TEST_F(Tls, HandshakeOffersOnlyTls12And13AndHttp11) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  const struct {
    const char* name;
    int maxVersion;
    std::string alpn;
    bool connects;
    std::string version;  // when it connects
  } cases[] = {
      {"TLS 1.3 with ALPN", TLS1_3_VERSION, "http/1.1", true, "TLSv1.3"},
      {"TLS 1.2 with ALPN", TLS1_2_VERSION, "http/1.1", true, "TLSv1.2"},
      {"TLS 1.3 without ALPN", TLS1_3_VERSION, "", true, "TLSv1.3"},
      {"TLS 1.1 at most", TLS1_1_VERSION, "http/1.1", false, ""},
      {"TLS 1.0 at most", TLS1_VERSION, "http/1.1", false, ""},
      {"ALPN without http/1.1", TLS1_3_VERSION, "h2", false, ""},
  };
  for (const auto& c : cases) {
    TestClient client;
    client.useTls(true, c.alpn);
    const bool connected = client.connectTlsUpTo("127.0.0.1", port(), c.maxVersion);
    EXPECT_EQ(connected, c.connects) << c.name << ": " << client.tlsError();
    if (!connected || !c.connects) continue;
    EXPECT_EQ(client.tlsVersion(), c.version) << c.name;
    EXPECT_EQ(client.alpn(), c.alpn) << c.name;
    ASSERT_TRUE(client.send("GET /home HTTP/1.1\r\nHost: x\r\n\r\n")) << c.name;
    std::vector<HttpResponse> answer = parseHttpResponses(client.readResponse());
    ASSERT_EQ(answer.size(), 1u) << c.name;
    EXPECT_EQ(answer[0].body, "true") << c.name;
  }
}

TEST_F(Tls, HandshakeAgreesOnlyOnAeadCiphersInTheServersOrder) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  // The test certificate has an ECDSA key. Each client lists the ciphers it offers in its own
  // order of preference; the server's order decides, and a client with nothing but CBC
  // ciphers finds no cipher to agree on.
  const struct {
    const char* name;
    int maxVersion;
    std::string tls12, tls13;
    std::string agreed;  // empty: the handshake fails
  } cases[] = {
      {"TLS 1.2, CBC with SHA-1 only", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA", "", ""},
      {"TLS 1.2, CBC with SHA-256 only", TLS1_2_VERSION,
       "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384", "", ""},
      {"TLS 1.2, ChaCha20 before AES-GCM", TLS1_2_VERSION,
       "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384:"
       "ECDHE-ECDSA-AES128-GCM-SHA256",
       "", "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"TLS 1.2, CBC before ChaCha20", TLS1_2_VERSION,
       "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-CHACHA20-POLY1305", "", "ECDHE-ECDSA-CHACHA20-POLY1305"},
      {"TLS 1.3, ChaCha20 before AES-GCM", TLS1_3_VERSION, "",
       "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256",
       "TLS_AES_128_GCM_SHA256"},
      {"TLS 1.3, ChaCha20 only", TLS1_3_VERSION, "", "TLS_CHACHA20_POLY1305_SHA256",
       "TLS_CHACHA20_POLY1305_SHA256"},
  };
  for (const auto& c : cases) {
    TestClient client;
    client.useTls(true);
    client.offerCiphers(c.tls12, c.tls13);
    const bool connected = client.connectTlsUpTo("127.0.0.1", port(), c.maxVersion);
    EXPECT_EQ(connected, !c.agreed.empty()) << c.name << ": " << client.tlsError();
    if (!connected) continue;
    EXPECT_EQ(client.tlsCipher(), c.agreed) << c.name;
    ASSERT_TRUE(client.send("GET /home HTTP/1.1\r\nHost: x\r\n\r\n")) << c.name;
    std::vector<HttpResponse> answer = parseHttpResponses(client.readResponse());
    ASSERT_EQ(answer.size(), 1u) << c.name;
    EXPECT_EQ(answer[0].body, "true") << c.name;
  }
}

TEST_F(Tls, ClientsThatFailTheHandshakeCostOneConnectionEach) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  // A client that keeps its TLS connection open across all of them, to show that none of the
  // failures below touches anyone else.
  TestClient steady;
  ASSERT_TRUE(connect(steady));
  const struct {
    const char* name;
    std::string bytes;
    bool halfClose;
  } cases[] = {
      {"plain HTTP", "GET /home HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {"plain HTTP with credentials",
       "GET /statistics HTTP/1.1\r\nHost: x\r\n" + authorization() + "\r\n", false},
      {"a TLS record header, then nothing", std::string("\x16\x03\x01\x00\x05", 5), true},
      {"a record far too long", std::string("\x16\x03\x01\xff\xff", 5) + std::string(100, 'x'),
       false},
      {"random bytes", std::string(4096, '\x7f'), false},
      {"nothing at all", "", true},
  };
  for (const auto& c : cases) {
    TestClient raw;  // plain TCP to the TLS port
    ASSERT_TRUE(raw.connect("127.0.0.1", port())) << c.name;
    if (!c.bytes.empty()) raw.send(c.bytes);
    if (c.halfClose) raw.shutdownWrite();
    const std::string answer = raw.readUntilClose();
    // Whatever came back (a TLS alert at most), it is no HTTP answer.
    EXPECT_EQ(answer.find("HTTP/1."), std::string::npos) << c.name;
    EXPECT_EQ(answer.find("true"), std::string::npos) << c.name;
    EXPECT_NE(raw.readError(), EAGAIN) << c.name << ": the server kept the connection open";

    ASSERT_TRUE(steady.send("GET /home HTTP/1.1\r\nHost: x\r\n\r\n")) << c.name;
    std::vector<HttpResponse> kept = parseHttpResponses(steady.readResponse());
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(kept[0].body, "true") << c.name;
    EXPECT_EQ(get("/home").body, "true") << c.name;
  }
  int status = 0;
  EXPECT_TRUE(serverRunning(&status)) << status;
}

TEST_F(Tls, PipelinedRequestsSharingRecordsWithABodyAreAllAnswered) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  // An upload and two requests behind it, sent in one write: TLS cuts it into records of
  // 16 KiB, and the end of the upload's body shares a record with the requests after it.
  for (size_t bodySize : {size_t{100}, size_t{16000}, size_t{20000}, size_t{40000}, size_t{70000}}) {
    const std::string body(bodySize, 'b');
    const std::string pipelined =
        "POST /upload/p.bin HTTP/1.1\r\nHost: x\r\n" + authorization() +
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
        "GET /home HTTP/1.1\r\nHost: x\r\n\r\nGET /home HTTP/1.1\r\nHost: x\r\n\r\n";
    TestClient client;
    ASSERT_TRUE(connect(client));
    ASSERT_TRUE(client.send(pipelined));
    std::vector<std::string> bodies;
    for (int i = 0; i < 3; ++i) {
      std::vector<HttpResponse> answer = parseHttpResponses(client.readResponse());
      if (answer.size() != 1) break;
      bodies.push_back(answer[0].body);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"", "true", "true"})) << bodySize;
  }
}

// Static files, whole and in ranges, the same over both transports.
class StaticFilesOverBoth : public ServerFixture, public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    makeFolder("uploads");
    tls = GetParam() == Transport::kTls;
    content_.reserve(3 << 20);
    for (size_t i = 0; content_.size() < (3u << 20) + 17; ++i)
      content_ += static_cast<char>((i * 131 + i / 7) % 251);
    writeFile("www/big.bin", content_);
    ASSERT_NO_FATAL_FAILURE(startServer());
  }
  std::string content_;
};

TEST_P(StaticFilesOverBoth, WholeFilesAndRangesArriveByteForByte) {
  const size_t size = content_.size();
  const struct {
    const char* range;  // empty: no Range header
    int status;
    size_t first, length;
  } cases[] = {
      {"", 200, 0, size},
      {"bytes=0-9", 206, 0, 10},
      {"bytes=1000000-2999999", 206, 1000000, 2000000},
      {"bytes=-17", 206, size - 17, 17},
      {"bytes=3145000-", 206, 3145000, size - 3145000},
      {"bytes=99999999-", 416, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string header =
        authorization() + (*c.range ? "Range: " + std::string(c.range) + "\r\n" : "");
    HttpResponse answer = get("/big.bin", header);
    EXPECT_EQ(answer.status, c.status) << c.range;
    if (c.status == 416) continue;
    EXPECT_EQ(answer.body.size(), c.length) << c.range;
    EXPECT_TRUE(answer.body == content_.substr(c.first, c.length)) << c.range;
  }
  // Several on one connection, the connection kept.
  TestClient client;
  ASSERT_TRUE(connect(client));
  for (size_t start : {size_t{0}, size_t{65536}, size_t{2000000}}) {
    ASSERT_TRUE(client.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n" + authorization() +
                            "Range: bytes=" +
                            std::to_string(start) + "-" + std::to_string(start + 99999) +
                            "\r\n\r\n"));
    std::vector<HttpResponse> answer = parseHttpResponses(client.readResponse());
    ASSERT_EQ(answer.size(), 1u) << start;
    EXPECT_EQ(answer[0].status, 206) << start;
    EXPECT_TRUE(answer[0].body == content_.substr(start, 100000)) << start;
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, StaticFilesOverBoth,
                         ::testing::Values(Transport::kPlain, Transport::kTls), transportName);

}  // namespace
}  // namespace possum::testing
