/*
 * Feeds argument lists to parseCommandLine and compares the chosen configuration path or, on a
 * refusal, the complete message. A refusal's message is the error line, if there is one, followed
 * by the usage text.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

namespace possum {
namespace {

// Compared byte for byte, including the tab before the description and the final line feed.
const std::string kUsage =
    "Usage of ./possum:\n"
    "  -config string\n"
    "    \tabsolute configuration yaml file path (default \"./exampleconfig.yaml\")\n";

TEST(CommandLine, UsageTextIsExact) { EXPECT_EQ(usageText("./possum"), kUsage); }

// One dash or two mean the same, and the value follows "=" or is the next argument. The value
// starts after the first "=", so "-config=a=b" gives "a=b", and a repeated option takes its last
// value. "-bogus" would be an error if it were read, which proves where reading stops.
TEST(CommandLine, AcceptsEveryOptionSpelling) {
  const struct {
    std::vector<std::string> args;
    std::string config;
  } cases[] = {
      {{"./possum"}, "./exampleconfig.yaml"},
      {{"./possum", "-config", "a.yaml"}, "a.yaml"},
      {{"./possum", "-config=a.yaml"}, "a.yaml"},
      {{"./possum", "--config", "a.yaml"}, "a.yaml"},
      {{"./possum", "--config=a.yaml"}, "a.yaml"},
      {{"./possum", "-config=a=b"}, "a=b"},
      {{"./possum", "-config="}, ""},
      {{"./possum", "-config", "-x"}, "-x"},  // the value is taken whatever it looks like
      {{"./possum", "-config", "a", "-config", "b"}, "b"},
      // Reading stops at the first non-option, at "-" and after "--".
      {{"./possum", "stray", "-bogus"}, "./exampleconfig.yaml"},
      {{"./possum", "-", "-bogus"}, "./exampleconfig.yaml"},
      {{"./possum", "--", "-bogus"}, "./exampleconfig.yaml"},
      {{"./possum", "-config", "a", "--", "-config", "b"}, "a"},
  };
  for (const auto& c : cases) {
    CommandLineResult result = parseCommandLine(c.args);
    // The first case holds the program name alone, so args[1] must not be read without the size
    // check.
    ASSERT_TRUE(result.ok) << "args[1..]: " << (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(result.values.configPath, c.config) << "args[1..]: " << c.args.size();
  }
}

// The message names an option with one dash even when two were typed, except for bad syntax, which
// quotes the argument whole. Asking for help is also not ok, but has no error line, and it ends
// parsing even after a valid option.
TEST(CommandLine, RejectsWithErrorLineAndUsage) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"./possum", "---config", "a"}, "bad flag syntax: ---config\n"},
      {{"./possum", "-=x"}, "bad flag syntax: -=x\n"},
      {{"./possum", "--=x"}, "bad flag syntax: --=x\n"},
      {{"./possum", "-port", "8080"}, "flag provided but not defined: -port\n"},
      {{"./possum", "--Config=a"}, "flag provided but not defined: -Config\n"},
      {{"./possum", "-config"}, "flag needs an argument: -config\n"},
      {{"./possum", "--config"}, "flag needs an argument: -config\n"},
      {{"./possum", "-h"}, ""},
      {{"./possum", "--help"}, ""},
      {{"./possum", "-config", "a", "-help"}, ""},
  };
  for (const auto& c : cases) {
    CommandLineResult result = parseCommandLine(c.args);
    EXPECT_FALSE(result.ok) << c.args[1];
    EXPECT_EQ(result.message, c.error + kUsage) << c.args[1];
  }
}

}  // namespace
}  // namespace possum
