// The answer both programs give to a request for help or for their
// version, before they touch any file.
#pragma once
#include <string_view>

namespace pf {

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

}  // namespace pf
