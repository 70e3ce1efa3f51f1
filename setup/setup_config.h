// The setup program's load and save of ORPHAN.CFG.
#pragma once

namespace orph {

// Loads ORPHAN.CFG from the current directory into config. A missing file
// is created empty and config gets the defaults.
void find_config();

// Writes config to "%sORPHAN.CFG" of or_dir when that copy exists, then to
// the copy of lord_dir, created when missing. The night's gate (day,
// firstrun) is taken from the loaded file as it is on disk now.
void save_config();

}  // namespace orph
