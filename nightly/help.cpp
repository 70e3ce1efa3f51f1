/*
 * Sorts the command line before the night touches a file. main calls sweep_help() first, and a
 * status of 0 or more from it ends the program there. kidsweep_main then has sweep_arguments()
 * refuse a wrong command line with status 1, and only after its -1 does read_run_options() turn
 * the same arguments into flags. The functions share no state beyond the constant option tables,
 * and each goes through argv for itself.
 */
#include "nightly/help.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "console/info_request.h"

#ifndef ORPH_VERSION
#error "ORPH_VERSION is set by the build"
#endif

namespace orph {

namespace {

// Printed on standard error for an unknown option. The same three lines open usage_text, so a
// change to the options belongs in both.
constexpr const char* short_usage =
    "Usage: kidsweep [NODE]\n"
    "       kidsweep [NODE] --dry-run | -n | --quiet | -q\n"
    "       kidsweep --help | --version\n";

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
    "number) is accepted and ignored; two or more, or an option it does not\n"
    "know (one that starts with \"--\", or a dash and one letter), print the\n"
    "usage line and end with status 1, touching no file.\n"
    "\n"
    "  -n, --dry-run  judge every player as tonight would and print what the\n"
    "                 night would do; write no file, record no day\n"
    "  -q, --quiet    nothing on standard output when the night went well;\n"
    "                 else only the summary line (errors on standard error)\n"
    "  --user NAME    started as root: run as the account NAME (also\n"
    "                 --user=NAME); without it, a run started as root works\n"
    "                 as the owner of the folders (see man kidsweep)\n"
    "\n"
    "Exit status:\n"
    "  0  the night's work is done, or the day was already done\n"
    "  1  stopped before finishing (ORPHAN.CFG, PLAYER.DAT or VELMAR.USR\n"
    "     could not be opened or read, today could not be recorded, the\n"
    "     arguments were wrong, a folder was refused for its owner, or the\n"
    "     program file failed its self-check)\n"
    "  2  the night ran to its end but some writes failed, or another\n"
    "     program broke or outstayed one of its locks (see ORPHAN.ERR)\n"
    "\n"
    "More: man kidsweep, and the sysop guide SYSOP.md\n"
    "(/usr/share/doc/velmars-orphanage/ when installed from the package).\n";

// The options kidsweep knows. Each is answered or acted on by its own
// code; this table only tells them from options it does not know. The help
// and version requests are answered by sweep_help() before the table is
// looked at.
constexpr std::string_view known_options[] = {"-h", "--help", "-?", "/?", "--version"};

// The options that change how the night runs; they may stand beside the
// node number and each other, and are set aside before the arguments are
// counted.
constexpr std::string_view run_option_names[] = {"-n", "--dry-run", "-q", "--quiet"};

bool is_option(std::string_view arg) {
  // rfind with position 0 can match only at the start, which makes it a prefix test. "-5" counts
  // as an option by its two characters; "-12" and a lone "-" do not.
  return arg.rfind("--", 0) == 0 || (arg.size() == 2 && arg[0] == '-');
}

bool is_known_option(std::string_view arg) {
  for (const std::string_view k : known_options)
    if (arg == k) return true;
  return false;
}

bool is_run_option(std::string_view arg) {
  for (const std::string_view k : run_option_names)
    if (arg == k) return true;
  return false;
}

}  // namespace

// Options it does not know are passed over without a word, since sweep_arguments() has already
// judged them; a repeated option just sets its flag again.
run_options read_run_options(int argc, char** argv) {
  run_options o;
  for (int i = 1; i < argc; ++i) {
    // A string_view must not be built from a null pointer, so a null argument is read as empty
    // text.
    const std::string_view a = argv[i] ? argv[i] : "";
    if (a == "-n" || a == "--dry-run") o.dry_run = true;
    if (a == "-q" || a == "--quiet") o.quiet = true;
  }
  return o;
}

int sweep_arguments(int argc, char** argv) {
  // The run options set aside, what is left is counted as before.
  std::vector<char*> rest{argc > 0 ? argv[0] : nullptr};
  // A null argument is kept and so still counts. "3 -n -q" leaves the program name and "3", a
  // count of 2 that passes; "3 -n 4" leaves 3 entries and is refused below.
  for (int i = 1; i < argc; ++i)
    if (!argv[i] || !is_run_option(argv[i])) rest.push_back(argv[i]);
  // Only the local copies of argc and argv change, so the caller's array still holds the run
  // options for read_run_options(). The new argv points into rest and has no closing null: argc
  // alone bounds it.
  argc = static_cast<int>(rest.size());
  argv = rest.data();
  if (argc > 2) {
    std::fputs("Too many parameters..  Usage:\r\n\nKIDSWEEP.EXE *\r\n", stdout);
    // Flushed so that the usage line comes out ahead of the standard error line when both streams
    // go to the same place.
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
  // The version line is joined from adjacent literals at compile time, so ORPH_VERSION must be
  // defined as a quoted string.
  return answer_info_request(argc, argv,
                             {sweep_program, usage_text,
                              "kidsweep " ORPH_VERSION " (Velmar's Orphanage nightly event)"});
}

}  // namespace orph
