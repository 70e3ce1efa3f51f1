// seal FILE: appends the checksum trailer to a built program (replacing
// the one it already carries, so that sealing again changes nothing).
#include <cstdio>
#include <string>

#include "platform/seal.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seal FILE\n");
    return 2;
  }
  std::string error;
  if (!pf::seal_file(argv[1], error)) {
    std::fprintf(stderr, "seal: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
