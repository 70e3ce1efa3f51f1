// seal FILE: writes the checksum of a built program's loaded segments into
// the program's seal slot, in place (sealing again changes nothing). Fails,
// leaving the file as it was, when FILE is no little-endian ELF executable
// with exactly one seal slot.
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
