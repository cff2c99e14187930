// The server's settings: one YAML file read once at start-up into the process-wide `config`,
// read-only once serving starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/money.h"

namespace possum {

// The largest request body when the file names none (or 0).
constexpr std::size_t kDefaultMaxBodySize = 32 * 1024 * 1024;
// The web folder served under / when the file names none (or leaves it empty).
constexpr std::string_view kDefaultWebPath = "./www";
// The stall time-out in seconds when the file names none (or 0).
constexpr int64_t kDefaultStallTimeoutSeconds = 30;
// Failed sign-ins a client address or a user name may have in a minute before its further
// attempts are answered later and later, when the file names no "failuresperminute".
constexpr int64_t kDefaultFailuresPerMinute = 5;
// How long a browser's session lives unused, in seconds, when the file names no "sessionidle".
constexpr int64_t kDefaultSessionIdleSeconds = 12 * 60 * 60;
// The first number the server gives a sale itself (a refund, a shop API sale sent without a
// number), when the file names no "servernumbers": far above any till's own counter, so that
// a till counting upwards never sends a number the server gave.
constexpr int64_t kDefaultServerNumbers = 1000000000;

struct Config {
  std::string Database;    // "database": the SQLite file
  std::string UploadPath;  // "uploadpath": folder of uploaded files
  // "wwwpath": the folder of static files served under /; kDefaultWebPath when the file holds
  // none or leaves it empty.
  std::string WebPath{kDefaultWebPath};
  std::string User;        // "user": the one user name of Basic authentication
  std::string Password;    // "password"
  // "passwordhash": the same password as an Argon2id hash ("$argon2id$..."), in place of
  // "password"; a file names exactly one of the two.
  std::string PasswordHash;
  // "failuresperminute": see kDefaultFailuresPerMinute; 0 turns the slowing off.
  int64_t FailuresPerMinute = kDefaultFailuresPerMinute;
  // "sessionidle": see kDefaultSessionIdleSeconds; 0 takes the default.
  int64_t SessionIdle = kDefaultSessionIdleSeconds;
  int64_t ServerPort = 0;  // "serverport"
  // "tlscert", "tlskey": PEM files of the certificate chain and its private key. With both,
  // the port speaks HTTPS; empty, plain HTTP.
  std::string TlsCert;
  std::string TlsKey;
  // "maxbodysize": the largest request body in bytes, kDefaultMaxBodySize when the file holds
  // none or 0.
  uint64_t MaxBodySize = kDefaultMaxBodySize;
  // "requesttimeout": seconds within which a request's head and body must arrive once its
  // first byte came; "idletimeout": seconds a connection may wait for its next request. Zero,
  // the default, waits without end.
  int64_t RequestTimeout = 0;
  int64_t IdleTimeout = 0;
  // "stalltimeout": seconds a request in progress may wait on its client without a byte
  // moving (for it to take bytes of the answer, or to send more of the body), and the bound of
  // a TLS handshake when requesttimeout is off; kDefaultStallTimeoutSeconds when the file holds
  // none or 0, so that it is never off.
  int64_t StallTimeout = kDefaultStallTimeoutSeconds;
  // "postgres": a libpq connection string; when set, everything is stored in that PostgreSQL
  // database and Database is not used.
  std::string Postgres;
  // "currency": the shop's currency code, three capital letters ("EUR" when the file names
  // none); "currencydecimals": the decimals of its smallest coin, 0 to 6 (2 when none).
  Currency ShopCurrency;
  // "servernumbers": see kDefaultServerNumbers; at least 1.
  int64_t ServerNumbers = kDefaultServerNumbers;
  // "timezone": the shop's time zone, an IANA name such as Europe/Berlin (core/shop_clock.h);
  // empty, the default, for the system's.
  std::string TimeZone;
};

extern Config config;
extern std::string configFilePath;  // the value of the option config

// Parses YAML text into `out`. False, with `out` partly filled, when the text is not valid
// YAML or a value has the wrong kind.
bool parseConfig(std::string_view text, Config& out);

// Whether `c` names a user and exactly one of password and passwordhash: a file that names no
// password would open the shop to anyone who sends empty credentials, and one that names both
// would leave unclear which one counts.
bool namesOneOwnerPassword(const Config& c);

// Loads `config` from `configFilePath`, falling back to ./exampleconfig.yaml when that file
// cannot be read. False when no usable configuration was read; the reason is logged.
bool readConfig();

}  // namespace possum
