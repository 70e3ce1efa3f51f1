// What both programs say before they touch any file: the answer to a
// request for help or for their version, and the refusal of a program
// file that fails its self-check (platform/seal.h).
#pragma once
#include <string>
#include <string_view>

#include "platform/seal.h"

namespace orph {

struct info_texts {
  std::string_view program;  // the name in upper case, for the self-check's refusal
  std::string_view usage;    // the help text
  std::string_view version;  // the version line
};

// When the command line is exactly one help request (-h, --help, -? or /?)
// or --version, checks the program file, writes the answer to standard
// output and returns the exit status (0, or 1 when the check or the write
// failed). Otherwise returns -1 and does nothing. Touches no file. An
// altered program answers neither, so --version doubles as the check of an
// installed copy.
int answer_info_request(int argc, char** argv, const info_texts& texts);

// The one-line refusal for a failed check, naming the program (e.g.
// "KIDSWEEP"), with its line end; empty for ok.
std::string refusal_text(std::string_view program, const pf::self_check_result& r);

// Checks the running program's own file; on failure writes the refusal to
// standard error and returns false. The caller then ends with status 1.
bool self_check_passes(std::string_view program);

}  // namespace orph
