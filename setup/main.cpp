#include <cstdio>
#include <string>

#include "data/runas.h"
#include "setup/help.h"
#include "setup/menu.h"

int main(int argc, char** argv) {
  // --user NAME is set aside first: every other argument is read as it
  // always was.
  std::string user, error;
  if (!orph::take_user_option(argc, argv, user, error)) {
    std::fprintf(stderr, "kidsetup: %s; nothing was done\n", error.c_str());
    return 1;
  }
  if (const int status = orph::setup_help(argc, argv); status >= 0) return status;
  return orph::kidsetup_main(argc, argv, user);
}
