// Whom the programs work as, and the folders they work in.
//
// Started as root, a program works in each folder as the folder's owner:
// a folder that belongs to root and that no one else can write is worked
// in as root, any other as the account that owns it, to which the program
// switches for good before it reads anything there. So:
//   - the start folder (the current directory, which holds ORPHAN.CFG):
//     root's alone, the configuration is read there as root; another
//     account's, the program switches to that account first;
//   - LORD's folder, before it or the add-on's folder is touched: root's
//     alone, the program stays root; another account's, it switches to
//     that account (when it already left root at the start folder, LORD's
//     folder must belong to the same account);
//   - the add-on's folder must belong to the account the program works
//     as, or be root's alone.
// A root-owned folder that a group or other accounts can write, an owner
// with no entry in the user database, a symbolic link on the way that
// belongs to someone else than the folder's owner, or an add-on folder of
// a third account are refused, unless --user names the account to run
// as. Each world folder is then held open (platform/hold.h). Not started
// as root, a program works as it was started and nothing is refused here.
// These routines report; the programs decide what to show and whether to
// stop.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

#include "data/config.h"

namespace orph {

// The account the run works as, as chosen so far.
struct run_as {
  std::string user;        // the --user option's value, "" when not given
  bool chosen = false;     // --user was given: no folder is refused for its owner
  bool left_root = false;  // the run switched from root to another account
  uid_t uid = 0;           // the account it works as now
  std::string start_path;  // the start folder, for messages
  uid_t start_owner = 0;
};

// What an entry came to: ok, or the line that names the folders, their
// owners and the way out (for standard error; the run must stop with
// status 1).
struct entry {
  bool ok = true;
  std::string refusal;
};

// At the start, before anything is read: switches to the account --user
// names, or to the start folder's owner as above, and holds the start
// folder. `run` gets the choice.
entry enter_start_folder(run_as& run);

// True when entering the world would switch accounts: the run is still
// root and LORD's folder is not root's alone (so a program that holds a
// lock in a root-owned start folder gives it back first, since it could
// not delete it afterwards).
bool world_needs_switch(const run_as& run, const configrec& c);

// What enter_world would refuse, found by looks alone (no switch, no
// hold): for a program that must know before it records anything.
entry check_world(const run_as& run, const configrec& c);

// Before LORD's or the add-on's folder is touched: the switch LORD's
// folder asks for, the check of the add-on's folder, and the hold of both.
// A folder that is not there is left to the program's own checks. Called
// again for folders set since, it holds those (and refuses a folder the
// account it works as may not work in).
entry enter_world(run_as& run, const configrec& c);

// Takes "--user NAME" or "--user=NAME" out of the command line (argv
// shifted down, argc lowered), so that what is left is read and counted as
// it always was. False, with `error` set, when --user has no value or is
// given twice.
bool take_user_option(int& argc, char** argv, std::string& user, std::string& error);

// The folder text a configured folder is held by and its names composed
// from (with its closing separator; "" for the current directory).
std::string folder_text(const cfg_text& dir);

}  // namespace orph
