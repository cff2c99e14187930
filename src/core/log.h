// The server's log: one whole line per call on standard error, prefixed with the local time as
// "YYYY/MM/DD HH:MM:SS ". Lines from concurrent threads never interleave.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace possum {

// Writes prefix, message and a line feed with a single write; inside a LogRound of the calling
// thread, with the round's other lines.
void logLine(std::string_view message);

// While it lives, the lines the calling thread logs are kept and go out together, whole and in
// order, with one write: when the round ends, when flushLog() is called, or before they would
// no longer fit in one atomic pipe write (a longer line goes out alone). An event loop opens
// one around the connections it serves between two waits for events, so that their lines
// cost one write together. A thread should flush before it blocks; lines of a thread held up
// anyway go out with flushLogRounds(). A crash loses at most the lines of the round. Nested
// rounds count as one.
class LogRound {
 public:
  LogRound();
  ~LogRound();
  LogRound(const LogRound&) = delete;
  LogRound& operator=(const LogRound&) = delete;
};

// Writes the lines the calling thread's round has kept so far; nothing outside a round.
void flushLog();

// Writes, from any thread, the lines that any thread's round has kept for `keptFor` or longer:
// for the thread held up in one request, whose lines would otherwise wait for it.
void flushLogRounds(std::chrono::milliseconds keptFor);

// The log's number form: the shortest text that reads back to the same double, in exponent
// form (signed, at least two digits) below 1e-4 and from 1e+06 up: 7, 2.5, 5e-05, 1e+06.
std::string formatLogNumber(double value);

// Appends one value in its log form.
inline void appendLogValue(std::string& out, std::string_view text) { out += text; }
inline void appendLogValue(std::string& out, const char* text) { out += text; }
inline void appendLogValue(std::string& out, const std::string& text) { out += text; }
inline void appendLogValue(std::string& out, const std::error_code& error) { out += error.message(); }
inline void appendLogValue(std::string& out, double value) { out += formatLogNumber(value); }
template <std::integral Int>
void appendLogValue(std::string& out, Int value) {
  out += std::to_string(value);
}
void appendLogValue(std::string& out, bool value) = delete;  // say what a flag means in words

// Logs several values joined by exactly one blank, also after a value that ends in a blank:
// log("Use server port: ", 8080) writes "Use server port:  8080".
template <typename First, typename... Rest>
void log(const First& first, const Rest&... rest) {
  if constexpr (sizeof...(Rest) == 0 && std::is_convertible_v<const First&, std::string_view>) {
    logLine(first);  // a text alone is the line as it is
    return;
  }
  std::string line;
  appendLogValue(line, first);
  ((line += ' ', appendLogValue(line, rest)), ...);
  logLine(line);
}

// Writes text to standard output, whole and unbuffered; the few messages that do not belong
// in the log go here.
void printOut(std::string_view text);

}  // namespace possum
