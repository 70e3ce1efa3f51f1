#include <cstdio>
#include <string>

#include "data/runas.h"
#include "nightly/help.h"
#include "nightly/night.h"

int main(int argc, char** argv) {
  // --user NAME is set aside first: every other argument is counted and
  // read as it always was.
  std::string user, error;
  if (!orph::take_user_option(argc, argv, user, error)) {
    std::fprintf(stderr, "KIDSWEEP: %s; the night is not run\n", error.c_str());
    return 1;
  }
  if (const int status = orph::sweep_help(argc, argv); status >= 0) return status;
  return orph::kidsweep_main(argc, argv, user);
}
