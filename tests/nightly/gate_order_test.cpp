// The day gate's order, read from the real kidsweep's trace of its file
// calls (ORPH_FAULT_TRACE): the day is written into the start folder's
// ORPHAN.CFG before the gate's lock (ORPHAN.CFX) is let go. A start that
// takes the lock the moment it is free reads the record again; were the
// lock let go first, that start could read the old day and run the night a
// second time. The trace gives the order of the calls themselves, whatever
// the timing of the run.
//
// The lock's release is the first call that deletes or moves the file
// under the name ORPHAN.CFX (an unlink of it, or a rename of it aside
// before the delete): either one makes the lock free. Nothing else in an
// undisturbed night deletes or moves that name.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nightly/night_trace.h"
#include "support/world.h"

namespace {

using nw::rec;

std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// Where in the trace the day is written and the gate's lock let go (-1:
// not there).
struct gate_calls {
  long save = -1, release = -1;
};

gate_calls find_gate_calls(const std::vector<nw::traced_call>& calls, const std::string& start_folder) {
  const std::string lock = start_folder + "/ORPHAN.CFX";
  const std::string cfg = start_folder + "/ORPHAN.CFG";
  gate_calls g;
  for (size_t i = 0; i < calls.size(); ++i) {
    const nw::traced_call& c = calls[i];
    const long at = static_cast<long>(i);
    const bool removes =
        c.call.find("unlink") != std::string::npos || c.call.find("rename") != std::string::npos;
    if (g.release < 0 && c.path == lock && removes) g.release = at;
    if (g.save < 0 && c.path == cfg && c.call == "write") g.save = at;
  }
  return g;
}

// A due world of two unfit players, so that the night runs past the gate.
void due_world(nw::world& w) {
  w.due_config();
  w.players({rec("Ann", "Ann Real", 1, 5), rec("Bob", "Bob Real", 2, 9)});
  w.accounts({});
  w.total(0);
}

void expect_saved_before_release(const nw::world& w) {
  const std::vector<nw::traced_call> calls = nw::trace_night(w);
  const gate_calls g = find_gate_calls(calls, real_path(w.root));
  ASSERT_GE(g.release, 0) << "the gate's lock was never let go";
  ASSERT_GE(g.save, 0) << "the day was never written into the start folder's ORPHAN.CFG";
  EXPECT_LT(g.save, g.release) << "the gate's lock went (call " << g.release
                               << " of the trace) before the day was written (call " << g.save << ")";
  // The night ran and the day is used up: the next start does nothing.
  EXPECT_EQ(nw::kids_of(w.file("lord/PLAYER.DAT"), 0), 2);
  const auto again = w.run();
  EXPECT_NE(again.out.find("Done for the day....."), std::string::npos) << again.out;
}

TEST(DayGate, TheDayIsWrittenBeforeTheGatesLockGoes) {
  nw::world w;
  due_world(w);
  expect_saved_before_release(w);
}

// A start folder of root's own, a world of another account's: there the
// gate writes only the start folder's copy, lets its lock go before the
// switch to the world's owner, and writes the other copies after it.
TEST(DayGate, TheDayIsWrittenBeforeTheGatesLockGoesInRootsStartFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "a start folder of root's needs root";
  nw::world w;
  due_world(w);
  ::chmod(w.root.c_str(), 0755);
  testw::chown_tree(w.lord, 65534, 65534);
  testw::chown_tree(w.orph, 65534, 65534);
  expect_saved_before_release(w);
}

}  // namespace
