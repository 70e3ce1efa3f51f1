/*
 * Exits with setup_help's status unless that is negative; then kidsetup_main runs and supplies it.
 */
#include "setup/help.h"
#include "setup/menu.h"

int main(int argc, char** argv) {
  if (const int status = orph::setup_help(argc, argv); status >= 0) return status;
  return orph::kidsetup_main(argc, argv);
}
