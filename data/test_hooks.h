// What the tests ask of the data layer that the programs never need: only
// the tests and the files that define these routines include this header.
#pragma once

namespace orph {

// True when the next account lookup can answer from the account index, the
// file unchanged since the index was built.
bool acct_indexed();

// Forgets the failures counted so far (data/report.h), as at the start of
// a run.
void clear_failed_writes();

}  // namespace orph
