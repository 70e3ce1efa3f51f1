/*
 * Answers a lone request for help or for the version with fixed text, before the setup proper
 * starts. The texts are put together at compile time, and the shared answer_info_request() gets
 * them with the command line, decides whether they are wanted and supplies the result.
 */
#include "setup/help.h"

#include "console/info_request.h"

#ifndef ORPH_VERSION
#error "ORPH_VERSION is set by the build"
#endif

namespace orph {

namespace {

// Plain text that no code here ties to the options or exit statuses it lists, so a change to
// either must be made here by hand too.
constexpr const char* usage_text =
    "Usage: kidsetup\n"
    "       kidsetup --help | --version\n"
    "       kidsetup --show\n"
    "       kidsetup --set NAME=VALUE... [--install | --uninstall]\n"
    "       kidsetup --install | --uninstall\n"
    "\n"
    "The setup menu of Velmar's Orphanage. It edits ORPHAN.CFG (LORD's\n"
    "directory, the orphanage's directory, the sysop's and the BBS's names)\n"
    "and adds the add-on to LORD's module list 3RDPARTY.DAT or takes it out.\n"
    "\n"
    "Start it in LORD's directory: it loads ORPHAN.CFG from the current\n"
    "directory (with the defaults when there is none) and saves it when you\n"
    "quit with Q. Other arguments are ignored.\n"
    "\n"
    "Without the menu, for scripts:\n"
    "  --show             print the settings as NAME=VALUE lines\n"
    "  --set NAME=VALUE   set lord_dir, or_dir, sysop_name or bbs_name, then\n"
    "                     save as Q does (nothing is written if one is refused)\n"
    "  --install          add the entry to 3RDPARTY.DAT as A does, and save\n"
    "  --uninstall        take the entry out of 3RDPARTY.DAT, and save\n"
    "\n"
    "Every form takes --user NAME (or --user=NAME): started as root, run as\n"
    "the account NAME. Without it, a run started as root works as the owner\n"
    "of the folders (see man kidsetup).\n"
    "\n"
    "Exit status:\n"
    "  0  the configuration was saved\n"
    "  1  nothing was saved; a value was refused; the entry could not be\n"
    "     added or removed; a folder was refused for its owner (or the\n"
    "     program file failed its self-check)\n"
    "  130  ended by Ctrl+C or the end of input; nothing was saved\n"
    "\n"
    "More: man kidsetup, and the sysop guide SYSOP.md\n"
    "(/usr/share/doc/velmars-orphanage/ when installed from the package).\n";

}  // namespace

// The result is handed on as it comes: -1 means the caller carries on, so it must not become an
// exit status.
int setup_help(int argc, char** argv) {
  // ORPH_VERSION has to be a string literal, because it is joined to its neighbours at compile
  // time: "1.2" would give "kidsetup 1.2 (Velmar's Orphanage setup)".
  return answer_info_request(argc, argv,
                             {setup_program, usage_text,
                              "kidsetup " ORPH_VERSION " (Velmar's Orphanage setup)"});
}

}  // namespace orph
