// Scripted setup: the menu's settings, install and removal from the
// command line, for provisioning scripts and package scripts.
#pragma once
#include "setup/session.h"

namespace orph {

// Runs a scripted setup when the command line asks for one:
//   kidsetup --show
//   kidsetup --set NAME=VALUE... [--install | --uninstall]
//   kidsetup --install | --uninstall
// --show prints the configuration of the current directory's ORPHAN.CFG
// as NAME=VALUE lines. --set checks every value as the menu does (a value
// longer than its field is refused), and nothing is written unless all
// pass; then the settings are stored, the entry in 3RDPARTY.DAT added or
// removed as asked, and ORPHAN.CFG saved as the menu's Q saves it, each
// copy reported. Returns the exit status (0 done; 1 refused, failed, or
// nothing saved), or -1 when the command line asks for the menu (its first
// argument is none of these four; the menu ignores its arguments). The
// session's run is the account it works as (data/runas.h): LORD's and the
// add-on's folders are entered before the install, the removal and the
// save, and a refusal there writes nothing.
int setup_script(int argc, char** argv, setup_session& s);

}  // namespace orph
