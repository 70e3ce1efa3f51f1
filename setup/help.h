// kidsetup's answers to a request for help or for its version.
#pragma once
#include <string_view>

namespace orph {

// The program's name as its self-check and its lines on standard error
// give it.
inline constexpr std::string_view setup_program = "KIDSETUP";

// When the command line is exactly one help request (-h, --help, -? or /?)
// or --version, checks the program file, writes the answer to standard
// output and returns the exit status (0, or 1 when the check or the write
// failed). Otherwise returns -1 and does nothing (other arguments are
// ignored). Touches no file.
int setup_help(int argc, char** argv);

}  // namespace orph
