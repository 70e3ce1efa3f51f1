// The real kidsetup in a tmux terminal: no entry loses a setting, a value
// too long is refused on screen, A confirms its entry, a resized window
// gets the menu anew, and every coloured cell stands on the background the
// program paints (readable on a terminal with a light background too).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "data/config.h"
#include "support/world.h"
#include "tests/setup/setup_world.h"

namespace {

using namespace setup_test;
using testw::read_file;
using testw::write_file;

// Waits until the entry's sample has been typed out and erased again, so
// that what is sent next lands in the field.
bool wait_field_empty(const testw::tmux_session& s, const std::string& prompt) {
  for (int waited = 0; waited < 10000; waited += 50) {
    const auto rows = s.screen();
    for (size_t i = 0; i + 1 < rows.size(); ++i)
      if (rows[i].find(prompt) != std::string::npos && rows[i + 1] == " :") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(KidsetupScreen, EnterAndEscapeKeepValuesALongValueIsRefused) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux not installed";
  world w;
  const std::string start = cfg(w, 0, 0);
  write_file(w.t / "ORPHAN.CFG", start);
  testw::tmux_session s(KIDSETUP_BIN, w.t.path, 100, 24);
  ASSERT_TRUE(wait_menu(s));

  // L, Enter at once: the sample stands, is erased, then Enter keeps it.
  s.send_literal("L");
  s.send_keys("Enter");
  ASSERT_TRUE(wait_menu(s));
  EXPECT_TRUE(s.wait_for("(Currently " + w.lord + ")", 3000));

  // B: typed, then Escape: the entry is left, the name kept.
  s.send_literal("B");
  ASSERT_TRUE(wait_field_empty(s, "Enter your BBS Name."));
  s.send_literal("Other");
  s.send_keys("Escape");
  ASSERT_TRUE(wait_menu(s));
  EXPECT_TRUE(s.wait_for("(Currently Test BBS)", 3000));

  // O: 76 characters with the separator: refused, the limit named.
  s.send_literal("O");
  ASSERT_TRUE(wait_field_empty(s, "Enter the path to the Orphanage files"));
  s.send_literal("/" + std::string(74, 'x'));
  s.send_keys("Enter");
  EXPECT_TRUE(s.wait_for("Too long: at most 75 characters. The value stays as it was.", 3000));
  ASSERT_TRUE(wait_menu(s));
  EXPECT_TRUE(s.wait_for("(Currently " + w.orphan + ")", 3000));

  s.send_literal("Q");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status(), 0);
  const std::string saved = read_file(w.t / "ORPHAN.CFG");
  for (size_t off : {orph::cfg_off::lord_dir, orph::cfg_off::or_dir, orph::cfg_off::sysop_name,
                     orph::cfg_off::bbs_name})
    EXPECT_EQ(text_at(saved, off), text_at(start, off)) << off;
  EXPECT_EQ(i16_at(saved, orph::cfg_off::add_path), 1);  // L was confirmed by Enter
}

// A says the entry was added and waits for a key before the menu comes
// back; a window that changes size meanwhile gets the menu drawn anew.
TEST(KidsetupScreen, AConfirmsAndAResizeRedrawsTheMenu) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux not installed";
  world w;
  write_file(w.t / "ORPHAN.CFG", cfg(w, 1, 0));
  testw::tmux_session s(KIDSETUP_BIN, w.t.path, 80, 24);
  ASSERT_TRUE(wait_menu(s));

  s.send_literal("A");
  ASSERT_TRUE(s.wait_for("Velmar's Orphanage was added to " + w.lord + "3RDPARTY.DAT"));
  EXPECT_TRUE(s.wait_for("<MoRE>"));
  s.send_literal(" ");
  ASSERT_TRUE(wait_menu(s));
  EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), w.entry());

  // Something else writes over the menu; only a redraw takes it away.
  s.write_to_terminal("\x1b[1;1H\x1b[2JSCRIBBLE");
  ASSERT_TRUE(s.wait_for("SCRIBBLE"));
  s.resize(90, 30);
  ASSERT_TRUE(wait_menu(s));
  for (const std::string& row : s.screen()) EXPECT_EQ(row.find("SCRIBBLE"), std::string::npos);

  s.send_literal("Q");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(i16_at(read_file(w.t / "ORPHAN.CFG"), orph::cfg_off::added), 1);
}

// Every text cell the menu and an entry show has a colour set apart from
// its background on any terminal: the program paints the black background
// wherever it colours text.
TEST(KidsetupScreen, EveryTextCellStandsOnItsOwnBackground) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux not installed";
  world w;
  write_file(w.t / "ORPHAN.CFG", cfg(w, 1, 0));
  testw::tmux_session s(KIDSETUP_BIN, w.t.path, 80, 24);
  ASSERT_TRUE(wait_menu(s));
  EXPECT_EQ(testw::unreadable_cell(s.screen_with_colors()), "");
  s.send_literal("S");
  ASSERT_TRUE(wait_field_empty(s, "Enter your REAL NAME."));
  s.send_literal("Typed Name");
  ASSERT_TRUE(s.wait_for(" : Typed Name"));
  EXPECT_EQ(testw::unreadable_cell(s.screen_with_colors()), "");
  s.send_keys("Enter");
  ASSERT_TRUE(wait_menu(s));
  s.send_literal("Q");
  ASSERT_TRUE(s.wait_exit());
}

}  // namespace
