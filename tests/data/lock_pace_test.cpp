// The pace of this program's takes of a lock: no lock is kept busy, in one
// hold or in holds less than lock_rest_ms apart, for more than
// lock_busy_limit_ms in a row, so that a DOS node's three looks a second
// apart always find it free at one of them. Real lock files in a temporary
// directory; the times are the test's own, each read on the side of a call
// that makes a slow machine only lengthen the gaps it measures and shorten
// the stretches.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "data/lock.h"
#include "support/world.h"

namespace {

using clk = std::chrono::steady_clock;

int64_t ms_between(clk::time_point from, clk::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count() / 1000;
}

// One hold as the test saw it: the take called and returned, the release
// called and returned.
struct seen_hold {
  clk::time_point called, taken, releasing, released;
  int64_t paced_ms = 0;
};

seen_hold hold_once(const std::string& file, int64_t bound, std::chrono::milliseconds held_for = {}) {
  seen_hold s;
  s.called = clk::now();
  orph::lock_hold h = orph::get_access_hard(file, bound);
  s.taken = clk::now();
  EXPECT_GE(h.slot, 0) << file;
  s.paced_ms = h.paced_ms;
  if (held_for.count() > 0) std::this_thread::sleep_for(held_for);
  s.releasing = clk::now();
  EXPECT_TRUE(orph::unlock_file(h).released);
  s.released = clk::now();
  return s;
}

// The gap between two holds: from before the first one's release to after
// the second one's take, which holds the time the lock file was gone.
int64_t gap_ms(const seen_hold& before, const seen_hold& after) {
  return ms_between(before.releasing, after.taken);
}

// Short holds of one lock back to back for three seconds. The busy
// stretches they make (holds less than lock_rest_ms apart) never run past
// lock_busy_limit_ms, and at least one rest of lock_rest_ms falls between
// them. Each later take in a stretch began no later than the bound of its
// hold before the limit; a stretch may run past the limit only by as much
// as its last hold (as measured here) outlasted its bound.
TEST(LockPace, BackToBackHoldsRestBeforeTwoSecondsBusy) {
  testw::temp_dir dir;
  const std::string file = dir / "PLAYER.DAT";
  const int64_t bound = orph::lock_one_access_ms;
  std::vector<seen_hold> holds;
  const clk::time_point start = clk::now();
  while (ms_between(start, clk::now()) < 3000) holds.push_back(hold_once(file, bound));
  ASSERT_GE(holds.size(), 2u);

  int rests = 0;
  size_t first = 0;  // the first hold of the current stretch
  for (size_t k = 0; k < holds.size(); ++k) {
    if (k > 0 && gap_ms(holds[k - 1], holds[k]) >= orph::lock_rest_ms) {
      ++rests;
      first = k;
    }
    const seen_hold& h = holds[k];
    EXPECT_LE(ms_between(holds[first].taken, h.called), orph::lock_busy_limit_ms - bound)
        << "hold " << k << " taken late in the stretch that began with hold " << first;
    const int64_t outlasted = std::max<int64_t>(0, ms_between(h.called, h.releasing) - bound);
    EXPECT_LE(ms_between(holds[first].taken, h.releasing), orph::lock_busy_limit_ms + outlasted)
        << "the stretch from hold " << first << " to hold " << k;
  }
  EXPECT_GE(rests, 1) << holds.size() << " holds in three seconds with no rest";
}

// One take of a lock after what came before it: whether it must wait, and
// when it does, that the lock was free for lock_rest_ms before it.
TEST(LockPace, ATakeWaitsOnlyWhenItsStretchWouldPassTheLimit) {
  // A hold of 150 ms, of a bound 100 ms short of the limit: a take after
  // it at once makes a stretch that could pass the limit.
  const int64_t long_hold = orph::lock_busy_limit_ms - 100;
  const std::chrono::milliseconds held(150);
  const struct {
    const char* what;
    int64_t bound_before;  // the hold before (0: none)
    std::chrono::milliseconds held_before;
    std::chrono::milliseconds free_before;  // from its release's return to the take
    int64_t bound;
    bool waits;
  } cases[] = {
      {"the first take of a lock", 0, {}, {}, long_hold, false},
      {"again at once, the stretch with its hold past the limit", long_hold, held, {}, long_hold, true},
      {"again after the lock was free for its rest", long_hold, held,
       std::chrono::milliseconds(orph::lock_rest_ms + 2), long_hold, false},
      {"again at once after a hold that outlasted its bound", 10, std::chrono::milliseconds(50), {}, 10,
       true},
  };
  testw::temp_dir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir / ("FILE" + std::to_string(n++) + ".DAT");
    seen_hold before;
    if (c.bound_before > 0) before = hold_once(file, c.bound_before, c.held_before);
    std::this_thread::sleep_for(c.free_before);
    const seen_hold now = hold_once(file, c.bound);
    if (c.waits) {
      EXPECT_GT(now.paced_ms, 0);
      EXPECT_GE(gap_ms(before, now), orph::lock_rest_ms);
    } else {
      EXPECT_EQ(now.paced_ms, 0);
    }
  }
}

// Each lock has a pace of its own: a take of one lock right after a hold
// of another that makes that one wait does not wait, and each one's rest
// is counted from its own release.
TEST(LockPace, TwoLocksArePacedApart) {
  testw::temp_dir dir;
  const std::string a = dir / "PLAYER.DAT", b = dir / "ORPHAN.DAT";
  const int64_t long_hold = orph::lock_busy_limit_ms - 100;
  const std::chrono::milliseconds held(150);
  const seen_hold a1 = hold_once(a, long_hold, held);
  const seen_hold b1 = hold_once(b, long_hold, held);
  const seen_hold a2 = hold_once(a, long_hold);
  const seen_hold b2 = hold_once(b, long_hold);
  EXPECT_EQ(b1.paced_ms, 0) << "the first take of the second lock waited for the first lock";
  EXPECT_GT(a2.paced_ms, 0);
  EXPECT_GE(gap_ms(a1, a2), orph::lock_rest_ms);
  EXPECT_GE(gap_ms(b1, b2), orph::lock_rest_ms);
}

}  // namespace
