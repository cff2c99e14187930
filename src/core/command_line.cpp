/*
 * Turns the arguments into a configuration path or a message for standard error. parseCommandLine
 * walks them once and returns through failure at the first it cannot accept. failure adds
 * usageText, so a rejected command line also shows the usage.
 */
#include "core/command_line.h"

#include <string_view>

namespace possum {
namespace {

constexpr const char* kConfigHelp = "absolute configuration yaml file path";

// The default as a double-quoted literal, escaping what would break the quotes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// An empty `error` leaves out the error line, which is how -h gives the usage alone.
CommandLineResult failure(const std::string& program, const std::string& error) {
  CommandLineResult result;
  result.message = error.empty() ? usageText(program) : error + "\n" + usageText(program);
  return result;
}

}  // namespace

std::string usageText(const std::string& program) {
  return "Usage of " + program + ":\n" + "  -config string\n" + "    \t" + kConfigHelp +
         " (default " + quoted(kDefaultConfigPath) + ")\n";
}

CommandLineResult parseCommandLine(const std::vector<std::string>& args) {
  const std::string program = args.empty() ? std::string("possum") : args[0];
  CommandLineResult result;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options and is consumed
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure(program, "bad flag syntax: " + arg);
    }
    std::string value;
    bool hasValue = false;
    // Cuts at the first "=" only, so "-config=a=b" gives the value "a=b".
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") return failure(program, "");
    if (name != "config") return failure(program, "flag provided but not defined: -" + name);
    if (!hasValue) {
      if (i + 1 >= args.size()) return failure(program, "flag needs an argument: -" + name);
      // Takes the next argument even when it starts with a dash; advancing `i` keeps the loop from
      // reading it as an option.
      value = args[++i];
    }
    // A repeated option overwrites the earlier value, so the last one counts.
    result.values.configPath = value;
  }
  result.ok = true;
  return result;
}

}  // namespace possum
