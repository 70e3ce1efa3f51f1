#include "nightly/help.h"

#include "platform/info_request.h"

#ifndef ORPH_VERSION
#error "ORPH_VERSION is set by the build"
#endif

namespace orph {

namespace {

constexpr const char* usage_text =
    "Usage: kidsweep [NODE]\n"
    "       kidsweep [NODE] --dry-run | -n | --quiet | -q\n"
    "       kidsweep --help | --version\n"
    "\n"
    "The nightly event of Velmar's Orphanage. Once a day it judges every\n"
    "unmarried LORD player by the orphanage's fitness rule (no more children\n"
    "than twice the player's level), charges bribes from VELMAR.USR, mails the\n"
    "unfit players and moves their surplus children into the orphanage.\n"
    "\n"
    "It reads ORPHAN.CFG from the current directory: start it in the directory\n"
    "that holds it, usually LORD's directory. One argument (the BBS's node\n"
    "number) is accepted and ignored; two or more print the usage line.\n"
    "\n"
    "  -n, --dry-run  judge every player as tonight would and print what the\n"
    "                 night would do; write no file, record no day\n"
    "  -q, --quiet    nothing on standard output when the night went well;\n"
    "                 else only the summary line (errors on standard error)\n"
    "\n"
    "Exit status:\n"
    "  0  the night's work is done, or the day was already done\n"
    "  1  stopped before finishing (ORPHAN.CFG, PLAYER.DAT or VELMAR.USR\n"
    "     could not be opened, today could not be recorded, or the program\n"
    "     file failed its self-check)\n"
    "  2  the night ran to its end but some writes failed (see ORPHAN.ERR)\n"
    "\n"
    "More: man kidsweep, and the sysop guide SYSOP.md\n"
    "(/usr/share/doc/velmars-orphanage/ when installed from the package).\n";

}  // namespace

int sweep_help(int argc, char** argv) {
  return pf::answer_info_request(argc, argv,
                                 {"KIDSWEEP", usage_text,
                                  "kidsweep " ORPH_VERSION " (Velmar's Orphanage nightly event)"});
}

}  // namespace orph
