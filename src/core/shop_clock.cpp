#include "core/shop_clock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace possum {
namespace {

std::atomic<ClockSource> clockSource{nullptr};
// Written once at start (useShopTimeZone), read-only afterwards.
std::string takenZone;

std::string zoneFolder() {
  const char* folder = std::getenv("TZDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/usr/share/zoneinfo";
}

// Letters, digits and "/_+-", in parts that are neither empty, "." nor "..": a name, never a
// way out of the zone folder.
bool isZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '+' || c == '-';
    if (!allowed) return false;
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Whether `path` is a regular file that begins as a compiled zone does.
bool isZoneFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char magic[4] = {};
  const std::size_t read = std::fread(magic, 1, sizeof magic, file);
  std::fclose(file);
  return read == sizeof magic && std::string_view(magic, 4) == "TZif";
}

std::string systemZone() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    return *tz == ':' ? tz + 1 : tz;
  }
  char target[4096];
  const ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
  if (length > 0) {
    const std::string_view link(target, static_cast<std::size_t>(length));
    constexpr std::string_view kFolder = "zoneinfo/";
    if (const std::size_t at = link.rfind(kFolder); at != std::string_view::npos) {
      return std::string(link.substr(at + kFolder.size()));
    }
  }
  return "UTC";
}

std::string formatNow(const char* format) {
  const ClockSource source = clockSource.load();
  const std::time_t seconds = source != nullptr ? source() : std::time(nullptr);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

bool useShopTimeZone(const std::string& name, std::string& error) {
  if (name.empty()) {
    takenZone.clear();
    tzset();
    return true;
  }
  if (!isZoneName(name)) {
    error = "not a time zone name: " + name;
    return false;
  }
  const std::string path = zoneFolder() + "/" + name;
  if (!isZoneFile(path)) {
    error = "no such time zone: " + name + " (no zone file " + path + ")";
    return false;
  }
  // The leading colon makes the C library read the zone file rather than take the text as
  // a rule such as "CET-1CEST".
  if (setenv("TZ", (":" + path).c_str(), 1) != 0) {
    error = "cannot set the time zone " + name;
    return false;
  }
  tzset();
  takenZone = name;
  return true;
}

std::string shopTimeZone() { return takenZone.empty() ? systemZone() : takenZone; }

std::string shopNow() { return formatNow("%Y-%m-%d %H:%M:%S"); }

std::string shopToday() { return formatNow("%Y-%m-%d"); }

void setShopClockSource(ClockSource source) { clockSource.store(source); }

}  // namespace possum
