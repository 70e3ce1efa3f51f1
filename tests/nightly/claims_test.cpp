// The night's standard output (what cron mails) says only what happened: a
// removal line only for a removal whose queue record was written, a line
// of its own for one that could not be queued, and a closing line that
// names ORPHAN.ERR only when every error reached it.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "nightly/night_trace.h"
#include "nightly/night_world.h"

namespace {

using nw::ends_with;
using nw::env_var;
using nw::rec;

void two_unfit(nw::world& w) {
  w.due_config();
  w.players({rec("Elm", "Elm Real", 1, 3), rec("Oak", "Oak Real", 1, 6)});
  w.accounts({});
  w.total(4);
}

const std::string to_err = "see ORPHAN.ERR.";
const std::string to_above = "see the messages above.";

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// A queue that cannot be made (a folder holds its name), with ORPHAN.ERR
// writable or not (a folder holds that name too).
TEST(NightClaims, RemovalsThatCouldNotBeQueuedAreNotClaimed) {
  for (const bool err_log_blocked : {false, true}) {
    SCOPED_TRACE(err_log_blocked ? "ORPHAN.ERR blocked" : "ORPHAN.ERR writable");
    nw::world w;
    two_unfit(w);
    testw::make_dir(w.orph + "TAKE_KID.DAT");
    if (err_log_blocked) testw::make_dir(w.orph + "ORPHAN.ERR");
    const std::string pdat = w.file("lord/PLAYER.DAT");
    const auto r = w.run();
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out.find("has taken"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("placed the children"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "The removal could not be queued: no child was taken from "), 2u) << r.out;
    EXPECT_NE(r.out.find(err_log_blocked ? to_above : to_err), std::string::npos) << r.out;
    EXPECT_EQ(w.file("lord/PLAYER.DAT"), pdat);
    EXPECT_FALSE(w.has("lord/MAIL0.DAT"));
    EXPECT_FALSE(w.has("lord/MAIL1.DAT"));
    if (!err_log_blocked) {
      EXPECT_NE(w.file("orphan/ORPHAN.ERR").find("Unable to Save TAKE_KID.DAT!"), std::string::npos);
    }
  }
}

// The disk fills up after the gate recorded the day: every later write
// fails, the token of the next lock first, so the night stops there.
// Nothing is claimed, and ORPHAN.ERR (which cannot be written either) is
// not named.
TEST(NightClaims, AFullDiskAfterTheGateClaimsNothing) {
  nw::world traced;
  two_unfit(traced);
  // Writes only (a full disk still opens files): the first write after the
  // last one into a copy of ORPHAN.CFG.
  long long writes = 0, after_gate = 0;
  for (const auto& c : nw::trace_night(traced)) {
    if (c.call != "write") continue;
    ++writes;
    if (ends_with(c.path, "ORPHAN.CFG")) after_gate = writes + 1;
  }
  ASSERT_GT(after_gate, 1);

  nw::world w;
  two_unfit(w);
  const std::string pdat = w.file("lord/PLAYER.DAT");
  testw::run_result r;
  {
    env_var f("ORPH_FAULT", "write:" + std::to_string(after_gate) + ":" + std::to_string(ENOSPC) + ":repeat");
    r = w.run();
  }
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("has taken"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("PLAYER.DAT cannot be locked; the night stops"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("see ORPHAN.ERR"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(w.file("lord/PLAYER.DAT"), pdat);
  EXPECT_FALSE(w.has("orphan/ORPHAN.ERR"));
}

// The orphanage's folder cannot be written by the account the night runs
// as (nobody, through setpriv): the night cannot begin (no removal could
// be queued), it says so, none is claimed, and ORPHAN.ERR, which cannot
// be written either, is not named.
TEST(NightClaims, AnUnwritableOrphanageFolderClaimsNothing) {
  const char* setpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || ::access(setpriv, X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  nw::world w;
  two_unfit(w);
  const std::string pdat = w.file("lord/PLAYER.DAT");
  for (const auto& e : std::filesystem::recursive_directory_iterator(w.root))
    ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(w.root.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(w.orph.c_str(), 0555), 0);
  const auto r = testw::run_program(
      setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", KIDSWEEP_BIN}, w.root);
  if (r.status == 126 || r.status == 127) GTEST_SKIP() << "nobody cannot run the built kidsweep";
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("has taken"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("see ORPHAN.ERR"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("the orphanage's folder " + w.orph + " cannot be used: Permission denied"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(w.file("lord/PLAYER.DAT"), pdat);
  EXPECT_FALSE(w.has("lord/MAIL0.DAT"));
  EXPECT_FALSE(w.has("orphan/ORPHAN.ERR"));
}

}  // namespace
