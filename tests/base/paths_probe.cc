// Prints where the program looks for its files, for tests that run a copy of
// this program from a folder of their own.
#include <cstdio>

#include "base/program_paths.h"

int main() {
  std::printf("exe=%s\n", trelliq::ExecutableDir().c_str());
  std::printf("code=%s\n", trelliq::ProgramFile("code.ini").c_str());
  std::printf("reg=%s\n", trelliq::RegIniPath().c_str());
  std::printf("data=%s\n", trelliq::UserDataDir().c_str());
  return 0;
}
