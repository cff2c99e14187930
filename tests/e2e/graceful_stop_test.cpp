// SIGTERM and SIGINT stop the server gracefully: nothing new is accepted, the requests in
// progress (a sale among them) are finished and answered, idle connections are closed, and the
// process ends with status 0. A second signal ends it at once, and so does a stop whose
// patience with the requests in progress ran out.
#include <signal.h>
#include <stdlib.h>

#include <thread>
#include <tuple>

#include "core/stop_signals.h"
#include "e2e/server_fixture.h"
#include "e2e/sql_file.h"

namespace possum::testing {
namespace {

using namespace std::chrono_literals;

const std::string kSale =
    R"({"invoices":[{"id":4711,"total":8.97,"positions":[{"productId":"1","qty":3,"total":8.97}]}]})";

// Each case runs for both signals, over plain HTTP and over TLS.
class GracefulStop : public ServerFixture,
                     public ::testing::WithParamInterface<std::tuple<int, Transport>> {
 protected:
  int stopSignal() const { return std::get<0>(GetParam()); }

  void SetUp() override {
    ServerFixture::SetUp();
    tls = std::get<1>(GetParam()) == Transport::kTls;
    makeFolder("uploads");
    ASSERT_NO_FATAL_FAILURE(startServer());
  }

  // The head and the first half of a request whose handler then waits for the rest.
  static std::string halfRequest(const std::string& target, const std::string& body,
                                 const std::string& authorization) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\n" + authorization +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body.substr(0, body.size() / 2);
  }
  static std::string secondHalf(const std::string& body) { return body.substr(body.size() / 2); }

};

TEST_P(GracefulStop, RequestsInFlightAreFinishedIdleOnesClosedAndTheProcessEndsWith0) {
  const int signal = stopSignal();
  const std::string picture(300'000, 'p');

  TestClient idle;  // served once, then waiting for a next request that never comes
  ASSERT_TRUE(connect(idle));
  ASSERT_TRUE(idle.send("GET /home HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(parseHttpResponses(idle.readResponse()).size(), 1u);

  TestClient sale, upload;
  ASSERT_TRUE(connect(sale));
  ASSERT_TRUE(sale.send(halfRequest("/invoice", kSale, authorization())));
  ASSERT_TRUE(waitForLog("Received a call to /invoice"));
  ASSERT_TRUE(connect(upload));
  ASSERT_TRUE(upload.send(halfRequest("/upload/late.png", picture, authorization())));
  ASSERT_TRUE(waitForLog("Received a call to /upload/ late.png"));

  ASSERT_EQ(::kill(serverPid(), signal), 0);
  ASSERT_TRUE(waitForLog(signal == SIGTERM ? "Received SIGTERM, stopping"
                                           : "Received SIGINT, stopping"));

  // The idle connection is closed without an answer; a new one gets none either.
  EXPECT_EQ(idle.readUntilClose(), "");
  TestClient late;
  if (connect(late)) {
    late.send("GET /home HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(late.readUntilClose(), "") << "a connection made after the stop was served";
  }

  // The requests in progress get their bodies and are answered in full.
  ASSERT_TRUE(sale.send(secondHalf(kSale)));
  ASSERT_TRUE(upload.send(secondHalf(picture)));
  std::vector<HttpResponse> saleAnswer = parseHttpResponses(sale.readUntilClose());
  std::vector<HttpResponse> uploadAnswer = parseHttpResponses(upload.readUntilClose());
  ASSERT_EQ(saleAnswer.size(), 1u);
  EXPECT_EQ(saleAnswer[0].status, 200);
  EXPECT_EQ(saleAnswer[0].body, "true");
  ASSERT_EQ(uploadAnswer.size(), 1u);
  EXPECT_EQ(uploadAnswer[0].status, 200);

  EXPECT_EQ(waitForExit(), 0) << log();
  EXPECT_TRUE(waitForLog("Stopped\n"));
  EXPECT_EQ(readFile("uploads/late.png"), picture);
  SqlFile db(path("possum.db"));
  ASSERT_EQ(db.openError(), "");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM invoices WHERE id = 4711"), "1");
  EXPECT_EQ(db.value("SELECT stockqty + 0 FROM products WHERE id = '1'"), "97.0");
}

TEST_P(GracefulStop, ASecondSignalEndsTheProcessAtOnceAndTheUnfinishedSaleIsNotStored) {
  TestClient sale;
  ASSERT_TRUE(connect(sale));
  ASSERT_TRUE(sale.send(halfRequest("/invoice", kSale, authorization())));
  ASSERT_TRUE(waitForLog("Received a call to /invoice"));
  ASSERT_EQ(::kill(serverPid(), stopSignal()), 0);
  ASSERT_TRUE(waitForLog(", stopping: no new requests"));
  ASSERT_EQ(::kill(serverPid(), stopSignal()), 0);
  // Without the second signal the stop would wait for the sale and then end with 0.
  EXPECT_EQ(waitForExit(), kStopAtOnceStatus) << log();
  EXPECT_NE(log().find("again, stopping at once"), std::string::npos) << log();
  SqlFile db(path("possum.db"));
  ASSERT_EQ(db.openError(), "");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM invoices"), "0");
}

// A stop that cannot wait for a request any longer: the sale waits for a lock that another
// program holds on the file past the stop's patience (shortened here from its 10 s). The
// process ends at once with its own status, without tearing down the database under the sale.
class StopPastPatience : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ::setenv("POSSUM_STOP_PATIENCE_MS", "300", 1);
  }
  void TearDown() override {
    ::unsetenv("POSSUM_STOP_PATIENCE_MS");
    ServerFixture::TearDown();
  }

};

TEST_F(StopPastPatience, EndsAtOnceWithItsOwnStatusAndNothingOfTheSaleIsStored) {
  makeFolder("uploads");
  ASSERT_NO_FATAL_FAILURE(startServer());
  const auto postSale = [&](TestClient& client, const std::string& body) {
    return client.send("POST /invoice HTTP/1.1\r\nHost: x\r\n" + authorization() +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  // A sale first, so that the next one meets the lock in its statements, not at the open.
  TestClient first;
  ASSERT_TRUE(connect(first));
  ASSERT_TRUE(postSale(first, kSale));
  std::vector<HttpResponse> stored = parseHttpResponses(first.readResponse());
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(stored[0].body, "true");

  SqlFile other(path("possum.db"));
  ASSERT_EQ(other.openError(), "");
  ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), "");
  TestClient sale;
  ASSERT_TRUE(connect(sale));
  ASSERT_TRUE(postSale(sale, R"({"invoices":[{"id":4712,"positions":[{"productId":"2","qty":1},)"
                             R"({"productId":"3","qty":1},{"productId":"4","qty":1}]}]})"));
  // Its first statement now waits for the lock, longer than the stop's patience.
  ASSERT_TRUE(waitForLog("Storing invoice:  4712"));
  ASSERT_EQ(::kill(serverPid(), SIGTERM), 0);

  EXPECT_EQ(waitForExit(60s), kStopGaveUpStatus) << log();
  EXPECT_NE(log().find("Stopped with requests still running"), std::string::npos) << log();
  EXPECT_EQ(log().find("Stopped\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("Sanitizer"), std::string::npos) << log();
  EXPECT_EQ(sale.readUntilClose(), "");

  ASSERT_EQ(other.exec("ROLLBACK"), "");
  EXPECT_EQ(other.value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(other.value("SELECT group_concat(id) FROM invoices"), "4711");
}

INSTANTIATE_TEST_SUITE_P(
    SignalsAndTransports, GracefulStop,
    ::testing::Combine(::testing::Values(SIGTERM, SIGINT),
                       ::testing::Values(Transport::kPlain, Transport::kTls)),
    [](const ::testing::TestParamInfo<std::tuple<int, Transport>>& info) {
      return std::string(std::get<0>(info.param) == SIGTERM ? "SIGTERM" : "SIGINT") +
             (std::get<1>(info.param) == Transport::kTls ? "Tls" : "Plain");
    });

}  // namespace
}  // namespace possum::testing
