// The nightly program's load and save of ORPHAN.CFG.
#pragma once

namespace orph {

// Loads ORPHAN.CFG from the current directory into config. A missing file
// is logged and shown, and the program stops with status 1.
void find_config();

// Writes config to "%sORPHAN.CFG" of or_dir, then of lord_dir, never
// creating a copy. The current directory's ORPHAN.CFG is written too when
// it is neither copy; no copy written at all is logged.
void save_config();

}  // namespace orph
