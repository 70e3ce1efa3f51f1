// kidsweep's answers to a request for help or for its version.
#pragma once
#include <string_view>

namespace orph {

// The program's name as its self-check and its lines on standard error
// give it.
inline constexpr std::string_view sweep_program = "KIDSWEEP";

// When the command line is exactly one help request (-h, --help, -? or /?)
// or --version, checks the program file, writes the answer to standard
// output and returns the exit status (0, or 1 when the check or the write
// failed). Otherwise returns -1 and does nothing: the one argument a BBS
// passes is its node number, which the night ignores. Touches no file.
int sweep_help(int argc, char** argv);

// Wrong arguments: two or more print the DOS usage line, an option that is
// not known (one that starts with "--", or a dash and one character) says
// "unknown option" and prints the usage text; both return status 1 and
// touch no file. Otherwise -1: the night goes on (a single argument that
// is no option is the node number, ignored).
// The run options (-n/--dry-run, -q/--quiet) are set aside first: they may
// stand beside the node number and each other.
int sweep_arguments(int argc, char** argv);

// Whether a run option is among the arguments: a dry run, a quiet run.
struct run_options {
  bool dry_run = false;
  bool quiet = false;
};
run_options read_run_options(int argc, char** argv);

}  // namespace orph
