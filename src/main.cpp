// Start-up: parses the command line, loads the configuration, prepares the database on a first
// start, registers the routes and serves. The only file that knows every layer.
#include <cstdio>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/config.h"
#include "core/log.h"

using namespace possum;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  CommandLineResult commandLine = parseCommandLine(args);
  if (!commandLine.ok) {
    std::fputs(commandLine.message.c_str(), stderr);
    return 2;
  }
  configFilePath = commandLine.values.configPath;
  if (!readConfig()) return 0;

  log("Use server port: ", config.ServerPort);
  log("Use database: ", config.Database);
  log("Use upload folder: ", config.UploadPath);
  return 0;
}
