// The state of one kidsetup session: a local of kidsetup_main, handed by
// reference to each step that reads or changes it.
#pragma once
#include <string>
#include <vector>

#include "data/config.h"
#include "data/runas.h"

namespace orph {

// What the run did to LORD's module list, for the report of a save that
// failed (list_report): a line for each change, and the list an install or
// a removal was last asked of (its shown path; empty while none was).
struct list_record {
  std::vector<std::string> changes;
  std::string asked;
};

struct setup_session {
  // The record being edited: loaded from the start folder's ORPHAN.CFG,
  // changed by the menu or the script, saved at the end.
  configrec config{};
  // The errno of a failed read of ORPHAN.CFG at start, 0 when it was read
  // or missing. A session that could not read the record saves nothing:
  // its defaults would replace directories that are still on disk.
  int unread_at_start = 0;
  // The account the session works as (data/runas.h).
  run_as run;
  list_record list;
};

}  // namespace orph
