/*
 * Hands the arguments and the terminal's state to RunCli and returns its result as the exit code.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace {

int TerminalColumns() {
  winsize size{};
  // Fails when standard output is not a terminal, giving 0.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  trelliq::cli::Console console{std::cout, std::cerr, isatty(STDOUT_FILENO) != 0, TerminalColumns};
  const int code = trelliq::cli::RunCli(args, console);
  std::cout.flush();
  return code;
}
