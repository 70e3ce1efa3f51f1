// The setup program's load and save of ORPHAN.CFG.
#pragma once
#include <string>
#include <vector>

#include "data/runas.h"
#include "setup/session.h"

namespace orph {

// The longest values the menu's entries store: the two directories (with
// their trailing separator), the sysop's name and the BBS's name.
constexpr int path_max = 75;
constexpr int sysop_max = 41;
constexpr int bbs_max = 75;

// The temporary a copy is written to, beside it, before it is renamed over.
constexpr const char* config_temp_name = "ORPHAN.$$$";

// Loads ORPHAN.CFG from the current directory into the session's config
// (data/config.h load_config). A missing or empty file is taken as
// missing: config gets the defaults and the file is created holding them
// at once (never left empty), with the creation message on screen. A file
// that is there but cannot be read is left alone: its reason is shown, the
// defaults are used and unread_at_start keeps the reason, so that nothing
// is saved over it. In place of something that is no file (a directory)
// the save will try to write the record.
void find_config(setup_session& s);

// Removes the temporary a save is writing, if any. Async-signal-safe: for
// the handler of the signals that end the program.
void remove_pending_temp() noexcept;

// One copy save_config() wrote or tried to write: its path as the system
// found it, and 0 or the errno of the step that failed; `temp` names the
// temporary when the failing step was one on it.
struct saved_copy {
  std::string path;
  int error = 0;
  std::string temp;
  std::string why;  // the reason, when it is no system error's
};

// "<path>: <reason>" for a copy that failed, with the temporary named
// when it was the temporary that failed.
std::string failure_text(const saved_copy& c);

// Writes the session's config to each copy of ORPHAN.CFG: "%sORPHAN.CFG" of or_dir when
// something is there, of lord_dir (created when missing), and the current
// directory's, which was loaded at start; a file reached by two of these
// names is written once. Each copy is written whole to a temporary beside
// it and renamed over it; bytes past the record, the permission bits and
// the group are kept, and a copy whose bits deny this account writing it
// is not replaced. The night's gate
// (day, firstrun) is taken from the current directory's file as it is on
// disk now (and kept in config). Returns every copy with its outcome, in
// that order. When the current directory's ORPHAN.CFG could not be read,
// at start (unread_at_start) or now, no copy is written: the one outcome
// returned names it with the read's error.
std::vector<saved_copy> save_config(setup_session& s);

// Saves as save_config() does and tells of every copy in its order, so
// that a run that wrote nothing never looks like one that did: saved() gets
// the shown path of each copy written, not_saved() the failure_text of
// each that was not. True when at least one copy was saved; *any_failed,
// when given, tells whether a copy was not.
bool save_and_tell(setup_session& s, void (*saved)(const std::string& shown_path),
                   void (*not_saved)(const std::string& failure), bool* any_failed = nullptr);

// Before LORD's or the add-on's folder is touched (an install, a removal,
// a save): the account the session works as there (its run, data/runas.h)
// and the hold of both folders, for the folders its config names now.
// kidsetup works in one account's folders: a start folder of root's own
// with a LORD's folder of another account is refused too, unless --user
// chose the account. Empty when the session may go on; otherwise the
// refusal, and nothing may be written in those folders.
std::string world_refusal(setup_session& s);

// The same before a step that writes into LORD's module list (an install,
// a removal), which LORD's or the add-on's folder on an unmapped DOS drive
// refuses as well (data/config.h unmapped_drive_text): the sysop is told
// which setting to make, and nothing is written. (A save writes the start
// folder's copy all the same, and names each copy in such a folder as not
// saved, with that reason.)
std::string writing_refusal(setup_session& s);

// A text in code page 437: the characters it holds in UTF-8 (a name the
// file system holds, a value typed under a UTF-8 locale) turned back into
// their code-page-437 bytes where it has them; every other byte as it is.
std::string cp437_spelling(const std::string& native);

// A path as the screen shows it: its cp437_spelling, with control bytes
// (those of the path, and those an overlong UTF-8 form spells) shown as
// '?' (platform/base/shown.h).
std::string shown_path(const std::string& native);

}  // namespace orph
