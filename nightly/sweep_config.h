// The nightly program's load and save of ORPHAN.CFG.
#pragma once

#include "nightly/run.h"

namespace orph {

// Loads ORPHAN.CFG from the current directory as the night's configuration
// (set_config). A file that
// cannot be opened is logged and shown, and the program stops with status
// 1; standard error names the directory searched and, when the file is
// there but could not be opened, the reason.
void find_config(night_run& run);

// Writes run.config for the day gate. The current directory's ORPHAN.CFG, the
// copy the gate is read from, goes first when it exists; then the copies
// "%sORPHAN.CFG" of or_dir and of lord_dir, never created, each written
// once. Returns true when the gate holds: the current directory's copy now
// holds the record or, when there is none, at least one copy does. A copy
// that exists but cannot be written is a failed write (nightly/report.h); a
// save that holds no gate is logged as "Unable to Save ORPHAN.CFG!".
//
// A night that leaves root for the world's owner after its gate saves in
// two parts: the start folder's copy as root, under the gate's lock
// (start_folder), and, once it works as the owner, the copies in the
// world's folders (others, which is true when every copy that exists
// took the record).
enum class config_copies { all, start_folder, others };
bool save_config(night_run& run, config_copies which = config_copies::all);

}  // namespace orph
