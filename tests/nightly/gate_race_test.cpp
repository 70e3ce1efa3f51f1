// Many starts of the real kidsweep at once on one world (cron and a BBS
// scheduler both set up, or two machines sharing the folder): exactly one
// of them runs the night, the others find the day used up. The starts are
// released at once by construction (racing_starts.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "racing_starts.h"

namespace {

TEST(KidsweepGate, OfManyStartsAtOnceExactlyOneRunsTheNight) {
  constexpr int trials = 5;
  constexpr int starts = 6;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    nw::world w;
    race::race_world(w);
    std::vector<race::start> runs;
    race::race_at_the_gate(w.root, std::vector<std::vector<std::string>>(starts, {KIDSWEEP_BIN}), runs);
    if (HasFatalFailure()) return;
    race::expect_one_nights_work(w, runs);
  }
}

}  // namespace
