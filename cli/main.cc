#include <cstdio>

int main() {
  std::printf("trelliq-cli %s\n", TRELLIQ_VERSION);
  return 0;
}
