#include "setup/help.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/seal.h"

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
    "\n"
    "More: man kidsetup, and the sysop guide SYSOP.md\n"
    "(/usr/share/doc/velmars-orphanage/ when installed from the package).\n";

bool write_out(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

}  // namespace

int setup_help(int argc, char** argv) {
  if (argc != 2 || argv[1] == nullptr) return -1;
  const std::string_view arg = argv[1];
  const bool help = arg == "-h" || arg == "--help" || arg == "-?" || arg == "/?";
  const bool version = arg == "--version";
  if (!help && !version) return -1;

  const pf::self_check_result check = pf::self_check();
  if (check.state != pf::seal_state::ok) {
    std::fputs(pf::refusal_text("KIDSETUP", check).c_str(), stderr);
    return 1;
  }
  const std::string text =
      help ? std::string(usage_text)
           : std::string("kidsetup " ORPH_VERSION " (Velmar's Orphanage setup)\n") +
                 "Program file " + check.path + ": self-check passed.\n";
  return write_out(text) ? 0 : 1;
}

}  // namespace orph
