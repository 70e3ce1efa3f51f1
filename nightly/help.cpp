#include "nightly/help.h"

#include <cstdio>
#include <string_view>

#include "platform/info_request.h"

#ifndef ORPH_VERSION
#error "ORPH_VERSION is set by the build"
#endif

namespace orph {

namespace {

constexpr const char* short_usage =
    "Usage: kidsweep [NODE]\n"
    "       kidsweep --help | --version\n";

constexpr const char* usage_text =
    "Usage: kidsweep [NODE]\n"
    "       kidsweep --help | --version\n"
    "\n"
    "The nightly event of Velmar's Orphanage. Once a day it judges every\n"
    "unmarried LORD player by the orphanage's fitness rule (no more children\n"
    "than twice the player's level), charges bribes from VELMAR.USR, mails the\n"
    "unfit players and moves their surplus children into the orphanage.\n"
    "\n"
    "It reads ORPHAN.CFG from the current directory: start it in the directory\n"
    "that holds it, usually LORD's directory. One argument (the BBS's node\n"
    "number) is accepted and ignored; two or more, or an option it does not\n"
    "know (one that starts with \"--\", or a dash and one letter), print the\n"
    "usage line and end with status 1, touching no file.\n"
    "\n"
    "Exit status:\n"
    "  0  the night's work is done, or the day was already done\n"
    "  1  stopped before finishing (ORPHAN.CFG, PLAYER.DAT or VELMAR.USR\n"
    "     could not be opened or read, today could not be recorded, the\n"
    "     arguments were wrong, or the program file failed its self-check)\n"
    "  2  the night ran to its end but some writes failed (see ORPHAN.ERR)\n"
    "\n"
    "More: man kidsweep, and the sysop guide SYSOP.md\n"
    "(/usr/share/doc/velmars-orphanage/ when installed from the package).\n";

// The options kidsweep knows. Each is answered or acted on by its own
// code; this table only tells them from options it does not know. The help
// and version requests are answered by sweep_help() before the table is
// looked at.
constexpr std::string_view known_options[] = {"-h", "--help", "-?", "/?", "--version"};

bool is_option(std::string_view arg) {
  return arg.rfind("--", 0) == 0 || (arg.size() == 2 && arg[0] == '-');
}

bool is_known_option(std::string_view arg) {
  for (const std::string_view k : known_options)
    if (arg == k) return true;
  return false;
}

}  // namespace

int sweep_arguments(int argc, char** argv) {
  if (argc > 2) {
    std::fputs("Too many parameters..  Usage:\r\n\nKIDSWEEP.EXE *\r\n", stdout);
    std::fflush(stdout);
    std::fputs("KIDSWEEP: two or more arguments; the night is not run\n", stderr);
    return 1;
  }
  if (argc == 2 && argv[1] && is_option(argv[1]) && !is_known_option(argv[1])) {
    std::fprintf(stderr, "KIDSWEEP: unknown option %s; the night is not run\n", argv[1]);
    std::fputs(short_usage, stderr);
    return 1;
  }
  return -1;
}

int sweep_help(int argc, char** argv) {
  return pf::answer_info_request(argc, argv,
                                 {"KIDSWEEP", usage_text,
                                  "kidsweep " ORPH_VERSION " (Velmar's Orphanage nightly event)"});
}

}  // namespace orph
