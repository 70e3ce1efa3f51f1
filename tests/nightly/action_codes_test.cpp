// Player names that hold the output layer's action codes, through a whole
// night of the real kidsweep: each code is carried out wherever the name
// is written to the screen, and kept as written in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "night_world.h"
#include "support/world.h"

namespace {

using nw::rec;

const std::string esc = "\x1b";
const std::string green = esc + "[0;32;40m", brown = esc + "[0;33;40m", light_red = esc + "[1;31;40m",
                  yellow = esc + "[1;33;40m";
std::string erase_prompt() {
  std::string s;
  for (int i = 0; i < 6; ++i) s += "\b \b";
  return s;
}

// Four unfit players (level 1, 5 kids: 3 are taken from each); each name
// holds other codes. `want` is what the name writes to standard output
// when no terminal is there: the clear of "`c" goes to the terminal only,
// and the pause of "`p" ends at once at the end of input.
struct coded_name {
  std::string name;
  std::string want;
};
const std::vector<coded_name> names = {
    {"Ann`nBell", "Ann\r\nBell"},
    {"`gGreen`e`fFern", green + "Green" + green + "Fern"},
    {"`pPat", "\r\n" + green + "<MoRE>" + erase_prompt() + "Pat"},
    {"`cCid", "\r\nCid"},
};

void write_world(nw::world& w) {
  w.due_config();
  std::vector<std::string> recs;
  for (size_t i = 0; i < names.size(); ++i)
    recs.push_back(rec(names[i].name, "Real " + std::to_string(i), 1, 5));
  w.players(recs);
  w.accounts({});
  w.total(0);
}

size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST(KidsweepActionCodes, WithoutATerminalCodesActOnStandardOutputAndNothingWaits) {
  nw::world w;
  write_world(w);
  const auto start = std::chrono::steady_clock::now();
  const auto r = w.run();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.status, 0) << r.err;

  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    EXPECT_NE(r.out.find("Velmar states that " + light_red + n.want + brown +
                         " is unfit to raise " + yellow + "5" + brown + " children.         \r\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Velmar has taken " + yellow + "3" + brown + " children away from " +
                         light_red + n.want + "             \r\n"),
              std::string::npos);
  }
  EXPECT_EQ(r.out.find('`'), std::string::npos) << "a code reached the screen as text";
  // "`pPat" is written four times: its status line, the two lines above and
  // the status of the transfer. Each brings one pause, none of them waits.
  EXPECT_EQ(count_of(r.out, "<MoRE>"), 4u) << r.out;
  EXPECT_LT(took, std::chrono::seconds(8));

  // The log keeps the names as they are stored.
  const std::string log = w.file("orphan/ORPHAN.LOG");
  for (const auto& n : names)
    EXPECT_NE(log.find(testw::log_prefix() + "Took 3 kids from " + n.name + "\r\n"),
              std::string::npos)
        << log;
  const std::string pdat = w.file("lord/PLAYER.DAT");
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(nw::kids_of(pdat, i), 2) << names[i].name;
}

// On a terminal: every name is written while a lock is held (PLAYER.DAX
// in the examination, the queue's lock in the transfer), so "`p" goes on at
// once as if a key was pressed and the night ends with no key sent; "`c"
// blanks the screen through the terminal, census frame and all.
TEST(KidsweepActionCodes, OnATerminalNoPauseWaitsUnderALockAndTheClearBlanksTheScreen) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  nw::world w;
  write_world(w);
  testw::tmux_session t(KIDSWEEP_BIN, w.root);
  ASSERT_TRUE(t.wait_exit(8000)) << "kidsweep waited for a key";
  EXPECT_EQ(t.exit_status(), 0);

  // "`cCid" was written last by the status "Took 3 kids from `cCid": the
  // clear, the line break, "Cid" and the padding; then the later status
  // texts at column 31, the closing line at row 20 and the summary under
  // it. Nothing else is left on the screen.
  std::vector<std::string> want(25, "");
  want[1] = "Cid" + std::string(27, ' ') + "Done!";
  want[19] = "Velmar's Orphanage nightly maintenance complete.";
  want[20] = "Summary: 4 players judged, 0 bribes, 12 children taken, 12 in the orphanage";
  EXPECT_EQ(t.screen(), want);
}

}  // namespace
