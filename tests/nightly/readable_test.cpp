// kidsweep on a real terminal (tmux): every coloured cell stands on the
// black background the program paints, and under a locale that is neither
// UTF-8 nor code page 437 no byte above 127 reaches the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "night_world.h"
#include "support/world.h"

namespace {

using nw::rec;

// A night with every kind of line: a bribe, an unfit player, a married one,
// an NPC and the census frame's code-page-437 lines.
void mixed_world(nw::world& w) {
  w.due_config();
  w.players({rec("Alice", "Alice Real", 1, 7), rec("Bob", "Bob Real", 1, 9),
             rec("Carol", "Carol Real", 3, 2, 1), rec("Grunt", "NPC", 1, 2, 1)});
  w.accounts({testw::acct_image(1, 100000)});
  w.total(0);
}

TEST(KidsweepReadable, EveryTextCellStandsOnItsOwnBackground) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  nw::world w;
  mixed_world(w);
  // The shell keeps the screen as the night left it until the file appears.
  const std::string cmd = std::string("sh -c '") + KIDSWEEP_BIN +
                          "; s=$?; while [ ! -e done ]; do sleep 0.05; done; exit $s'";
  testw::tmux_session t(cmd, w.root, 80, 25);
  ASSERT_TRUE(t.wait_for("complete", 20000));
  const auto rows = t.screen_with_colors();
  testw::write_file(w.root + "/done", "");
  ASSERT_TRUE(t.wait_exit(20000));
  EXPECT_EQ(t.exit_status(), 0);
  EXPECT_EQ(testw::unreadable_cell(rows), "");
}

// LANG=C on a terminal: the frame's lines and corners come as ASCII
// stand-ins, and no byte above 127 is written to the terminal at all.
TEST(KidsweepReadable, CLocaleTerminalGetsOnlyAscii) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  nw::world w;
  mixed_world(w);
  const std::string out = w.root + "/terminal.bytes";
  // The night starts once the terminal's output is being recorded.
  const std::string cmd =
      std::string("sh -c 'while [ ! -e go ]; do sleep 0.05; done; exec ") + KIDSWEEP_BIN + "'";
  testw::tmux_session t(cmd, w.root, 80, 25, "C");
  t.record_output(out);
  testw::write_file(w.root + "/go", "");
  ASSERT_TRUE(t.wait_exit(20000));
  EXPECT_EQ(t.exit_status(), 0);
  const std::string bytes = testw::read_file(out);
  ASSERT_NE(bytes.find("Total # of Records"), std::string::npos) << bytes;
  size_t high = 0;
  for (char c : bytes) high += static_cast<unsigned char>(c) > 127 ? 1 : 0;
  EXPECT_EQ(high, 0u);
  EXPECT_NE(bytes.find("+---------------------------+"), std::string::npos);
}

}  // namespace
