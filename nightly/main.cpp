/*
 * Starts the nightly run only when the help check returns a negative status.
 */
#include "nightly/help.h"
#include "nightly/night.h"

int main(int argc, char** argv) {
  if (const int status = orph::sweep_help(argc, argv); status >= 0) return status;
  return orph::kidsweep_main(argc, argv);
}
