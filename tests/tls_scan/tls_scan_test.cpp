// Debian's testssl.sh against the server's HTTPS port, with the certificate the fixture makes
// (self-signed, for "localhost" and 127.0.0.1). Every finding it rates LOW or worse, or warns
// about, fails the test, unless it is about that certificate rather than the server's settings.
//
// The scan stays on the machine: it targets 127.0.0.1 by address (no name to look up, and
// "--nodns none" forbids lookups anyway); fetching revocation lists or asking OCSP responders
// elsewhere stays off (PHONE_OUT=false, testssl's default, set so that no environment turns it
// on); and its probes of the local openssl, which connect to the name "invalid." and so ask
// the DNS server, connect to 127.0.0.1 port 0 instead (NXCONNECT). POSSUM_TESTSSL names the
// program; CMake finds it.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/server_fixture.h"

namespace possum::testing {
namespace {

// One line of testssl's CSV file: "id","fqdn/ip","port","severity","finding","cve","cwe".
struct Finding {
  std::string id, target, port, severity, text;
};

// The fields of one CSV line, quotes taken off ("" inside a field is a quote).
std::vector<std::string> csvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return fields;
}

std::vector<Finding> readFindings(const std::string& file) {
  std::vector<Finding> findings;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    const std::vector<std::string> f = csvFields(line);
    if (f.size() >= 5) findings.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
  return findings;
}

// What testssl rates but the server does not decide: each follows from the certificate the
// fixture makes, or from the scanning machine's own OpenSSL.
const std::set<std::string> kNotTheServers = {
    // Self-signed: no authority vouches for it, so no chain leads to a trusted root.
    "cert_chain_of_trust",
    // Valid for a day on purpose, so "expires soon" and its end date are rated HIGH.
    "cert_expirationStatus",
    "cert_notAfter",
    "cert_validityPeriod",
    // Its serial number is 1, not the random one an authority would give.
    "cert_serialNumberLen",
    // No authority, hence no revocation list, OCSP responder, stapled answer, must-staple
    // flag or certificate transparency entries to name.
    "cert_revocation",
    "cert_crlDistributionPoints",
    "cert_ocspURL",
    "OCSP_stapling",
    "cert_mustStapleExtension",
    "certificate_transparency",
    // A CAA record belongs to a DNS name, and the scan looks up none.
    "DNS_CAArecord",
    // The scanning machine's OpenSSL has no GOST engine: nothing about the server.
    "engine_problem",
};

// Severities that are findings; testssl rates the rest OK, INFO or DEBUG.
const std::set<std::string> kFindingSeverities = {"LOW",      "MEDIUM", "HIGH",
                                                  "CRITICAL", "WARN",   "FATAL"};

class TlsScan : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    makeFolder("uploads");
    tls = true;
  }
};

TEST_F(TlsScan, TestsslFindsNothingAboutTheServersSettings) {
  ASSERT_NO_FATAL_FAILURE(startServer());

  // Protocols, cipher categories, forward secrecy, the server's order, its defaults and
  // certificate, and the known vulnerabilities. Left out: the walk through every cipher of
  // every protocol (-e, -E), which adds minutes to what the categories and the order show, the
  // HTTP headers (-h) and the simulated clients (-c). The time-outs only stop a hung
  // connection: a checked build on a busy machine may take seconds to answer a handshake.
  const std::string csv = path("scan.csv");
  const std::string command = "PHONE_OUT=false NXCONNECT=127.0.0.1:0 " +
                              std::string(POSSUM_TESTSSL) +
                              " --quiet --warnings off --color 0 --nodns none"
                              " --connect-timeout 60 --openssl-timeout 60 --csvfile " +
                              csv + " -p -s -f -P -S -U 127.0.0.1:" + std::to_string(port()) +
                              " >" + path("scan.log") + " 2>&1";
  // A check that could not connect in time says so in its finding; on a machine busy enough
  // for that, the scan runs once more, and only its findings count.
  std::vector<Finding> findings;
  for (int round = 0; round < 2; ++round) {
    ::unlink(csv.c_str());
    const int status = std::system(command.c_str());
    ASSERT_NE(status, -1) << command;
    findings = readFindings(csv);
    bool connectProblem = false;
    for (const Finding& f : findings) {
      if (f.text.find("connect problem") != std::string::npos) connectProblem = true;
    }
    if (!connectProblem) break;
  }

  // The scan reached the server: it found both protocols offered and ran the checks below.
  // Without that, a scan that never connected would pass.
  std::map<std::string, std::string> seen;
  for (const Finding& f : findings) seen[f.id] = f.text;
  EXPECT_EQ(seen["TLS1_2"].rfind("offered", 0), 0u) << "TLS 1.2: " << seen["TLS1_2"];
  EXPECT_EQ(seen["TLS1_3"].rfind("offered", 0), 0u) << "TLS 1.3: " << seen["TLS1_3"];
  for (const char* id :
       {"cipherlist_AVERAGE", "PFS", "cipher_order", "cert_keySize", "ROBOT", "LUCKY13"}) {
    EXPECT_EQ(seen.count(id), 1u) << "no " << id << " in the scan; its output:\n"
                                  << readFile("scan.log");
  }
  for (const Finding& f : findings) {
    if (kFindingSeverities.count(f.severity) == 0 || kNotTheServers.count(f.id) != 0) continue;
    ADD_FAILURE() << f.id << " (" << f.severity << "): " << f.text;
  }
}

}  // namespace
}  // namespace possum::testing
