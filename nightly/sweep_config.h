// The nightly program's load and save of ORPHAN.CFG.
#pragma once

namespace orph {

// Loads ORPHAN.CFG from the current directory into config. A file that
// cannot be opened is logged and shown, and the program stops with status
// 1; standard error names the directory searched and, when the file is
// there but could not be opened, the reason.
void find_config();

// Writes config for the day gate. The current directory's ORPHAN.CFG, the
// copy the gate is read from, goes first when it exists; then the copies
// "%sORPHAN.CFG" of or_dir and of lord_dir, never created, each written
// once. Returns true when the gate holds: the current directory's copy now
// holds the record or, when there is none, at least one copy does. A copy
// that exists but cannot be written is a failed write (data/report.h); a
// save that holds no gate is logged as "Unable to Save ORPHAN.CFG!".
bool save_config();

}  // namespace orph
