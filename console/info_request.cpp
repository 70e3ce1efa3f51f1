// The answer to a request for help or for the version, and the self-check's
// refusal.
#include "console/info_request.h"

#include <cstdio>
#include <cstring>

#include "platform/output.h"

namespace orph {

// Both callers of pf::self_check() here go on only when the state is ok; for any other state
// refusal_text() builds the line they send to standard error. The argument is matched before the
// check, so a return of -1 costs no check, while self_check_passes() runs it on every call.
int answer_info_request(int argc, char** argv, const info_texts& texts) {
  if (argc != 2 || argv[1] == nullptr) return -1;
  const std::string_view arg = argv[1];
  const bool help = arg == "-h" || arg == "--help" || arg == "-?" || arg == "/?";
  const bool version = arg == "--version";
  if (!help && !version) return -1;

  const pf::self_check_result check = pf::self_check();
  if (check.state != pf::seal_state::ok) {
    std::fputs(refusal_text(texts.program, check).c_str(), stderr);
    return 1;
  }
  const std::string text = help ? std::string(texts.usage)
                                : std::string(texts.version) + "\nProgram file " + check.path +
                                      ": self-check passed.\n";
  // fwrite may only fill the stdio buffer, so the flush belongs to the test: a full disk behind a
  // redirected stdout can first show there, and gives status 1.
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  return written ? 0 : 1;
}

std::string refusal_text(std::string_view program, const pf::self_check_result& r) {
  switch (r.state) {
    case pf::seal_state::ok:
      return std::string();
    case pf::seal_state::unreadable:
      return std::string(program) + ": cannot read its own program file to check it (" + r.path +
             ": " + std::strerror(r.error) + ").\n";
    // Falls out to the return below, which also catches a value outside the enumerators, so only
    // ok gives an empty text.
    case pf::seal_state::altered:
      break;
  }
  return std::string(program) + ": program file is damaged or altered; reinstall it (" + r.path +
         ").\n";
}

bool self_check_passes(std::string_view program) {
  const pf::self_check_result r = pf::self_check();
  if (r.state == pf::seal_state::ok) return true;
  pf::err_write(refusal_text(program, r));
  return false;
}

}  // namespace orph
