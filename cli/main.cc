#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  trelliq::cli::Console console{std::cout, std::cerr, isatty(STDOUT_FILENO) != 0};
  const int code = trelliq::cli::RunCli(args, console);
  std::cout.flush();
  return code;
}
