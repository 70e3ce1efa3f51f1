// Single failed calls inside the real kidsweep, through the ORPH_FAULT hook:
// a traced undisturbed night names the call (the write of the account file,
// the transfer's read of a player record), the same world is built again
// and the night run with that call failing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "nightly/night_trace.h"
#include "nightly/night_world.h"

namespace {

using nw::ends_with;
using nw::env_var;
using nw::trace_night;

// One unfit player (level 1, 5 children: 3 to take), record 0.
void unfit_world(nw::world& w, uint32_t fund) {
  w.due_config();
  w.players({nw::rec("Barak", "Ann Crowley", 1, 5)});
  if (fund > 0)
    w.accounts({testw::acct_image(0, fund)});
  else
    w.accounts({});
  w.total(10);
}

// A bribe whose lowered fund cannot be written still keeps the children:
// no removal, no mail, the fund as it was, the failure named on standard
// error and the run ending with status 2.
TEST(FailedCallInTheNight, UnwrittenBribeKeepsTheChildren) {
  nw::world traced;
  unfit_world(traced, 6000);
  long long nth = 0;
  for (const auto& c : trace_night(traced))
    if (c.call == "write" && ends_with(c.path, "/VELMAR.USR")) nth = c.change;
  ASSERT_GT(nth, 0) << "the night wrote no account";

  struct row {
    int err;
    const char* reason;
  };
  for (const row& r : {row{ENOSPC, "No space left on device"}, row{EIO, "Input/output error"},
                       row{EACCES, "Permission denied"}}) {
    SCOPED_TRACE(r.reason);
    nw::world w;
    unfit_world(w, 6000);
    const std::string pdat = w.file("lord/PLAYER.DAT"), usr = w.file("orphan/VELMAR.USR");
    env_var f("ORPH_FAULT", "change:" + std::to_string(nth) + ":" + std::to_string(r.err));
    const auto res = w.run();
    EXPECT_EQ(res.status, 2);
    EXPECT_NE(res.err.find("VELMAR.USR"), std::string::npos) << res.err;
    EXPECT_NE(res.err.find(r.reason), std::string::npos) << res.err;
    EXPECT_EQ(w.file("lord/PLAYER.DAT"), pdat);
    EXPECT_EQ(w.file("orphan/VELMAR.USR"), usr);
    EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(10));
    EXPECT_FALSE(w.has("lord/MAIL0.DAT"));
    EXPECT_TRUE(w.lock_files().empty());
  }
}

// The transfer's read of the queued player's record fails (the open is
// refused): the removal is not applied, and the run says so and ends with
// status 2 rather than 0.
TEST(FailedCallInTheNight, UnreadablePlayerRecordAtTransferIsReported) {
  nw::world traced;
  unfit_world(traced, 0);
  // The transfer opens PLAYER.DAT, reads the record and writes it back
  // through the same handle: the open that a write of the file follows
  // (the census only reads, and the examination's read-write open is never
  // written through).
  long long nth = 0, last_open = 0;
  for (const auto& c : trace_night(traced)) {
    if (!ends_with(c.path, "/PLAYER.DAT")) continue;
    if (c.call == "write" && last_open > 0 && nth == 0) nth = last_open;
    if (c.any_open > 0) last_open = c.any_open;
  }
  ASSERT_GT(nth, 0) << "no open of PLAYER.DAT that a write follows";

  for (int err : {EACCES, EROFS}) {
    SCOPED_TRACE(err);
    nw::world w;
    unfit_world(w, 0);
    const std::string pdat = w.file("lord/PLAYER.DAT");
    env_var f("ORPH_FAULT", "any_open:" + std::to_string(nth) + ":" + std::to_string(err));
    const auto res = w.run();
    EXPECT_EQ(res.status, 2);
    EXPECT_NE(res.err.find("PLAYER.DAT"), std::string::npos) << res.err;
    EXPECT_EQ(w.file("lord/PLAYER.DAT"), pdat);
    EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(10));
    EXPECT_TRUE(w.lock_files().empty());
  }
}

}  // namespace
