// The start-up hook of the test build of both programs
// (<build>/test-programs/kidsweep and kidsetup): the same sources as the
// installed programs plus this file, which takes the tests' switches from
// the environment before main runs. The installed programs are built
// without it and read none of these variables.
//
//   ORPH_FAULT=KIND:N:ERRNO[:repeat]
//     fails the Nth call of KIND (a name of pf::sys_kind: change, any_open,
//     open, write, unlink, ...) with ERRNO, or every call from the Nth on
//     with ":repeat"; ERRNO 0 kills the process at that call; N 0 only
//     counts. The three below apply only with it.
//   ORPH_FAULT_PATH=TEXT
//     aims the fault at calls on paths that hold TEXT alone: N counts
//     those calls ("open:1:21" with "ORPHAN.$$$" fails the first open of
//     a temporary of ORPHAN.CFG, whatever its name's random part).
//   ORPH_FAULT_COUNTS=FILE
//     gets the call counts at a normal end.
//   ORPH_FAULT_TRACE=FILE
//     gets one line per open and per file-changing call, with their counts
//     and the file's path.
//   ORPH_TODAY=YYYY-MM-DD
//     is taken as today, so that a test and the programs it starts agree
//     on the day even across midnight.
//
// A value that does not parse is ignored. So that a typo cannot pass for
// a clean run, a sweep checks the counts file, which is written only when
// the fault hook is in force.
#include <fcntl.h>
#include <stdlib.h>

#include "platform/clock.h"
#include "platform/sysio.h"
#include "platform/test_hooks.h"

namespace {

// Runs before the C++ initialisers of the programs (priority 101, the
// first one a program may take), so that any file call made before main
// is already counted. The state it sets is constant-initialised in the
// platform layer (pf::sys, the counters, the fixed date): no initialiser
// that runs later can undo it.
[[gnu::constructor(101)]] void apply_test_switches() {
  if (pf::dos_date d{}; pf::parse_date(::getenv("ORPH_TODAY"), d)) pf::fix_today(d);
  pf::fault f;
  if (!pf::parse_fault(::getenv("ORPH_FAULT"), f)) return;
  if (const char* p = ::getenv("ORPH_FAULT_PATH"); p && *p) f.path_part = p;
  pf::install_fault(f);
  if (const char* t = ::getenv("ORPH_FAULT_TRACE"); t && *t)
    pf::trace_calls_to(::open(t, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
  pf::write_counts_at_exit(::getenv("ORPH_FAULT_COUNTS"));
}

}  // namespace
