// kidsweep on a real terminal (tmux, 80x25, UTF-8): the census frame, the
// live counts, the status field, the per-player lines and the colors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "night_world.h"
#include "support/world.h"

namespace {

using nw::rec;

std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The colors in force at the first occurrence of text in a row of a screen
// captured with escape sequences (bold on or off and the foreground color
// number). tmux writes each row's changes only, so the state carries over
// from the rows above.
struct sgr_state {
  bool bold = false;
  int fg = 39;
  bool found = false;
};
void apply_sgr(sgr_state& st, const std::string& s, size_t end) {
  for (size_t i = 0; i < end; ++i) {
    if (s[i] != '\x1b' || i + 1 >= end || s[i + 1] != '[') continue;
    size_t j = i + 2;
    std::string params;
    while (j < end && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) params += s[j++];
    if (j >= end || s[j] != 'm') continue;
    size_t p = 0;
    do {
      size_t q = params.find(';', p);
      if (q == std::string::npos) q = params.size();
      const int v = q > p ? std::stoi(params.substr(p, q - p)) : 0;
      if (v == 0) {
        st.bold = false;
        st.fg = 39;
      } else if (v == 1) {
        st.bold = true;
      } else if (v == 22) {
        st.bold = false;
      } else if ((v >= 30 && v <= 37) || v == 39) {
        st.fg = v;
      }
      p = q + 1;
    } while (p <= params.size());
    i = j;
  }
}
sgr_state state_at(const std::vector<std::string>& rows, size_t row, const std::string& text) {
  sgr_state st;
  for (size_t r = 0; r < row; ++r) apply_sgr(st, rows[r], rows[r].size());
  const size_t at = rows[row].find(text);
  if (at == std::string::npos) return st;
  st.found = true;
  apply_sgr(st, rows[row], at);
  return st;
}

TEST(KidsweepScreen, CensusFrameCountsStatusAndPlayerLines) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  nw::world w;
  w.due_config();
  // Ten records, the NPC last: the players count shows 10 first, 9 at the end.
  std::vector<std::string> recs = {rec("Alice", "Alice Real", 3, 7)};
  for (int i = 1; i <= 8; ++i) recs.push_back(rec("P" + std::to_string(i), "Real " + std::to_string(i), 1, 1, 1));
  recs.push_back(rec("Grunt", "NPC", 1, 2, 1));
  w.players(recs);
  w.accounts({});
  w.total(0);

  testw::tmux_session t(KIDSWEEP_BIN, w.root);
  ASSERT_TRUE(t.wait_exit(20000)) << "kidsweep did not end";
  EXPECT_EQ(t.exit_status(), 0);
  const auto s = t.screen();
  ASSERT_GE(s.size(), 20u);

  const std::string h27 = rep("─", 27), h49 = rep("─", 49), b49(49, ' ');
  auto section = [](const std::string& text, size_t width) {  // right-hand section text
    return " " + text + std::string(width - 1 - text.size(), ' ');
  };
  const std::vector<std::string> frame = {
      "╔" + h27 + "╦" + h49 + "╗",
      "│ Total # of Records : 10   │" + section("Done!", 49) + "│",
      "╠" + h27 + "╫" + h49 + "╣",
      "│ Total # of Players : 9    │" + section("Player is Married", 49) + "│",
      "│ Total # of Kids    : 17   │" + section("Player has 2 kids", 49) + "│",
      "│ Total # of NPC's   : 1    │" + b49 + "│",
      "│ Total # of Unused  : 0    │" + b49 + "│",
      "╚" + h27 + "╩" + h49 + "╝",
  };
  for (size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(s[i], frame[i]) << "row " << i + 1;
  EXPECT_EQ(s[8], "Player has too many kids for his or her level!");
  EXPECT_EQ(s[9], "Velmar states that Alice is unfit to raise 7 children.");
  EXPECT_EQ(s[10], "Velmar has taken 1 children away from Alice");
  EXPECT_EQ(s[11], "and has placed the children in the Orphanage.");
  for (size_t r = 12; r < 19; ++r) EXPECT_EQ(s[r], "") << "row " << r + 1;
  EXPECT_EQ(s[19], "Velmar's Orphanage nightly maintenance complete.");
  for (const auto& row : s) EXPECT_EQ(row.find('`'), std::string::npos) << row;

  const auto c = t.screen_with_colors();
  ASSERT_GE(c.size(), 20u);
  struct color_case {
    size_t row;
    std::string text;
    bool bold;
    int fg;
  };
  const std::vector<color_case> colors = {
      {0, "╔", false, 33},                  // `6 brown
      {1, "Total # of Records", true, 33},  // `$ yellow
      {1, "10", false, 31},                 // `4 red
      {1, "Done!", true, 36},               // `! bright cyan
      {3, "9 ", true, 31},                  // `@ light red
      {3, "Player is", false, 32},          // `2 green
      {6, "0 ", false, 37},                 // `7 light grey
      {8, "Player has too many", true, 33},
      {9, "Alice", true, 31},
      {19, "complete", true, 32},           // `0 light green
  };
  for (const auto& cc : colors) {
    SCOPED_TRACE("row " + std::to_string(cc.row + 1) + " '" + cc.text + "'");
    const sgr_state st = state_at(c, cc.row, cc.text);
    ASSERT_TRUE(st.found) << c[cc.row];
    EXPECT_EQ(st.bold, cc.bold);
    EXPECT_EQ(st.fg, cc.fg);
  }
  // A real terminal answers the ANSI test: nothing is logged for it.
  EXPECT_FALSE(w.has("ORPHAN.ERR"));
}

TEST(KidsweepScreen, DoneForTheDayIsFollowedByTheClosingLine) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  nw::world w;
  const int today = testw::today_day();
  w.config(static_cast<int16_t>(today), 1);
  testw::tmux_session t(KIDSWEEP_BIN, w.root);
  ASSERT_TRUE(t.wait_exit(20000));
  EXPECT_EQ(t.exit_status(), 0);
  const auto s = t.screen();
  ASSERT_GE(s.size(), 5u);
  const std::string day = std::to_string(today);
  EXPECT_EQ(s[1], "ANSI.SYS is loaded");
  EXPECT_EQ(s[2], "Todays Date " + day + " (day) - Last Day Executed " + day + " (day)");
  EXPECT_EQ(s[3], "Done for the day.....");
  EXPECT_EQ(s[4], "Velmar's Orphanage nightly maintenance complete.");
}

}  // namespace
