/*
 * Matches a lone argument against the help and version spellings, then lets the self-check choose
 * between a refusal on stderr and the text on stdout.
 */
#include "platform/info_request.h"

#include <cstdio>
#include <string>

#include "platform/seal.h"

namespace pf {

int answer_info_request(int argc, char** argv, const info_texts& texts) {
  // argc counts the program name too: "--help x" gives 3, so -1.
  if (argc != 2 || argv[1] == nullptr) return -1;
  const std::string_view arg = argv[1];
  const bool help = arg == "-h" || arg == "--help" || arg == "-?" || arg == "/?";
  const bool version = arg == "--version";
  if (!help && !version) return -1;

  const self_check_result check = self_check();
  if (check.state != seal_state::ok) {
    std::fputs(refusal_text(texts.program, check).c_str(), stderr);
    return 1;
  }
  const std::string text = help ? std::string(texts.usage)
                                : std::string(texts.version) + "\nProgram file " + check.path +
                                      ": self-check passed.\n";
  // fwrite may only fill stdio's buffer; the flush makes a full device show while the status can
  // still be 1.
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  return written ? 0 : 1;
}

}  // namespace pf
