// possum-passwd: reads a password from standard input and prints its Argon2id hash, for the
// configuration's "passwordhash". On a terminal the password is not echoed.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "access/password_hash.h"

int main() {
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs("Password: ", stderr);
  }
  std::string password;
  const bool read = static_cast<bool>(std::getline(std::cin, password));
  if (terminal) {
    (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (!read || password.empty()) {
    std::fputs("possum-passwd: no password read from standard input\n", stderr);
    return 1;
  }
  const std::optional<std::string> hash = possum::access::hashPassword(password);
  if (!hash) return 1;
  std::cout << *hash << "\n";
  return 0;
}
