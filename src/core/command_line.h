// The command line: one option, config, naming the YAML configuration file.
#pragma once

#include <string>
#include <vector>

namespace possum {

constexpr const char* kDefaultConfigPath = "./exampleconfig.yaml";

struct CommandLine {
  std::string configPath = kDefaultConfigPath;
};

struct CommandLineResult {
  bool ok = false;
  CommandLine values;
  std::string message;  // for !ok: what goes to standard error (an error line and the usage text)
};

// Reads the options from args[1] on; args[0] is the program path as invoked. Options take one or
// two dashes, the value after "=" or in the next argument; reading stops at the first argument
// that is no option, at "-", or after "--". Fails for unknown options, a missing value, bad
// syntax, and for -h / -help (the usage text alone).
CommandLineResult parseCommandLine(const std::vector<std::string>& args);

std::string usageText(const std::string& program);

}  // namespace possum
