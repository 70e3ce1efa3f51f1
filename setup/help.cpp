#include "setup/help.h"

#include "platform/info_request.h"

#ifndef ORPH_VERSION
#error "ORPH_VERSION is set by the build"
#endif

namespace orph {

namespace {

constexpr const char* usage_text =
    "Usage: kidsetup\n"
    "       kidsetup --help | --version\n"
    "\n"
    "The setup menu of Velmar's Orphanage. It edits ORPHAN.CFG (LORD's\n"
    "directory, the orphanage's directory, the sysop's and the BBS's names)\n"
    "and adds the add-on to LORD's module list 3RDPARTY.DAT or takes it out.\n"
    "\n"
    "Start it in LORD's directory: it loads ORPHAN.CFG from the current\n"
    "directory (with the defaults when there is none) and saves it when you\n"
    "quit with Q. Other arguments are ignored.\n"
    "\n"
    "Exit status:\n"
    "  0  the configuration was saved\n"
    "  1  nothing was saved (or the program file failed its self-check)\n"
    "  130  ended by Ctrl+C or the end of input; nothing was saved\n"
    "\n"
    "More: man kidsetup, and the sysop guide SYSOP.md\n"
    "(/usr/share/doc/velmars-orphanage/ when installed from the package).\n";

}  // namespace

int setup_help(int argc, char** argv) {
  return pf::answer_info_request(argc, argv,
                                 {"KIDSETUP", usage_text,
                                  "kidsetup " ORPH_VERSION " (Velmar's Orphanage setup)"});
}

}  // namespace orph
