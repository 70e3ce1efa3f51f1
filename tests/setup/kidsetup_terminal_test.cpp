// The real kidsetup in a tmux terminal at 80x24: keys with no meaning, the
// warning under a directory entry, and the terminal left to the shell
// however the program ends.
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

// True when the text first found in a captured screen starts a row and
// stands in the default colours. The capture writes a colour code only
// where the colours change, so the codes are followed from the top.
bool default_colours_at(const std::vector<std::string>& rows, const std::string& text) {
  int fg = 39, bg = 49;
  bool bold = false;
  for (const std::string& row : rows) {
    const size_t at = row.find(text);
    const size_t end = at == std::string::npos ? row.size() : at;
    for (size_t i = 0; i < end; ++i) {
      if (row[i] != '\x1b' || i + 1 >= end || row[i + 1] != '[') {
        if (at != std::string::npos) return false;  // text before it on its row
        continue;
      }
      size_t j = i + 2;
      std::vector<int> params{0};
      for (; j < end && row[j] != 'm'; ++j) {
        if (row[j] == ';')
          params.push_back(0);
        else
          params.back() = params.back() * 10 + (row[j] - '0');
      }
      for (int p : params) {
        if (p == 0) fg = 39, bg = 49, bold = false;
        if (p == 1) bold = true;
        if (p == 22) bold = false;
        if ((p >= 30 && p <= 37) || p == 39) fg = p;
        if ((p >= 40 && p <= 47) || p == 49) bg = p;
      }
      i = j;
    }
    if (at != std::string::npos) return fg == 39 && bg == 49 && !bold;
  }
  return false;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Keys a terminal sends as sequences: cursor and editing keys (mapped to a
// scan code), modified and unmapped ones, Alt+x and a lone Escape. Page
// Down, End and Delete stand for Q, O and S in their scan codes.
const char* const idle_keys[] = {"Left", "Home", "End", "F1",   "C-Left", "M-x",
                                 "F11",  "NPage", "DC", "S-F3", "Escape"};

// In an entry, Escape leaves it (keeping the value): it is sent only at the
// menu.
void send_idle_keys(const testw::tmux_session& s, bool with_escape = true) {
  for (const char* k : idle_keys) {
    if (!with_escape && std::string(k) == "Escape") continue;
    s.send_keys(k);
    pause_ms(120);  // more than the wait that tells a lone Escape from Alt+key
  }
}

TEST(KidsetupTerminal, KeysWithoutAMeaningDoNothing) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux not installed";
  world w;
  write_file(w.t / "ORPHAN.CFG", cfg(w, 0, 0));
  testw::tmux_session s(KIDSETUP_BIN, w.t.path, 80, 24);
  ASSERT_TRUE(wait_menu(s));
  const auto menu = s.screen();

  // At the menu: no choice is taken, nothing is echoed.
  send_idle_keys(s);
  pause_ms(300);
  EXPECT_EQ(s.screen(), menu);

  // At a path prompt: nothing lands in the field.
  s.send_literal("L");
  ASSERT_TRUE(s.wait_for("Enter the path to the LORD files"));
  pause_ms(1500);  // the current value is shown, then taken away
  send_idle_keys(s, false);
  s.send_literal(w.t.path + "/lord/");
  s.send_keys("Enter");
  ASSERT_TRUE(wait_menu(s));
  EXPECT_TRUE(s.wait_for("(Currently " + upper(w.t.path) + "/LORD/)", 2000));

  // The name entry as well; then Q saves what was typed, byte for byte.
  s.send_literal("S");
  ASSERT_TRUE(s.wait_for("Enter your REAL NAME."));
  pause_ms(1500);
  send_idle_keys(s, false);
  s.send_literal("Ann");
  s.send_keys("Enter");
  ASSERT_TRUE(wait_menu(s));
  s.send_literal("Q");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status(), 0);
  const std::string saved = read_file(w.t / "ORPHAN.CFG");
  EXPECT_EQ(text_at(saved, orph::cfg_off::lord_dir), upper(w.t.path) + "/LORD/");
  EXPECT_EQ(text_at(saved, orph::cfg_off::or_dir), w.orphan);
  EXPECT_EQ(text_at(saved, orph::cfg_off::sysop_name), "Ann");
}

// In a UTF-8 terminal: the accented letter is typed and shown as itself and
// finds the directory Linux named with it; a directory that is not there is
// named under the entry for two seconds, and a key typed meanwhile is kept
// for the menu.
TEST(KidsetupTerminal, DirectoryWarningStandsTwoSecondsAndKeepsKeys) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux not installed";
  world w;
  testw::make_dir(w.t.path + "/caf\xc3\xa9");
  write_file(w.t / "ORPHAN.CFG", cfg(w, 0, 0));
  testw::tmux_session s(KIDSETUP_BIN, w.t.path, 80, 24);
  ASSERT_TRUE(wait_menu(s));

  s.send_literal("L");
  ASSERT_TRUE(s.wait_for("Enter the path to the LORD files"));
  s.send_literal(w.t.path + "/caf\xc3\xa9");
  s.send_keys("Enter");
  ASSERT_TRUE(wait_menu(s));
  EXPECT_TRUE(s.wait_for("(Currently " + upper(w.t.path) + "/CAF\xc3\xa9/)", 2000));
  EXPECT_FALSE(s.wait_for("Directory not found", 300));

  s.send_literal("O");
  ASSERT_TRUE(s.wait_for("Enter the path to the Orphanage files"));
  s.send_literal(w.t.path + "/nowhere");
  s.send_keys("Enter");
  const std::string warning = "Directory not found: " + upper(w.t.path) + "/NOWHERE/";
  ASSERT_TRUE(s.wait_for(warning, 3000));
  const auto shown_at = std::chrono::steady_clock::now();
  s.send_literal("s");  // typed while the warning stands
  // The warning stands on the line under the entry.
  auto rows = s.screen();
  auto entry = std::find_if(rows.begin(), rows.end(), [](const std::string& r) {
    return r.find("Enter the path to the Orphanage files") != std::string::npos;
  });
  ASSERT_NE(entry, rows.end());
  ASSERT_LT(entry + 2, rows.end());
  EXPECT_NE(entry[1].find(upper(w.t.path) + "/NOWHERE"), std::string::npos);
  EXPECT_EQ(entry[2], warning);
  ASSERT_TRUE(s.wait_for("Enter your REAL NAME.", 5000));  // the kept key chose S
  const auto waited = std::chrono::steady_clock::now() - shown_at;
  EXPECT_GE(waited, std::chrono::milliseconds(1700));
  EXPECT_LE(waited, std::chrono::milliseconds(4000));
  s.send_keys("Enter");
  ASSERT_TRUE(wait_menu(s));
  EXPECT_TRUE(s.wait_for("(Currently " + upper(w.t.path) + "/NOWHERE/)", 2000));

  s.send_literal("A");
  ASSERT_TRUE(s.wait_for("Velmar's Orphanage was added to " + w.t.path + "/caf\xc3\xa9/3RDPARTY.DAT"));
  s.send_literal(" ");  // the pause after it
  ASSERT_TRUE(wait_menu(s));
  s.send_literal("Q");
  ASSERT_TRUE(s.wait_for("Saved " + w.t.path + "/caf\xc3\xa9/ORPHAN.CFG"));
  ASSERT_TRUE(s.wait_exit());
  const std::string saved = read_file(w.t / "ORPHAN.CFG");
  EXPECT_EQ(text_at(saved, orph::cfg_off::lord_dir), upper(w.t.path) + "/CAF\x82/");
  EXPECT_EQ(text_at(saved, orph::cfg_off::or_dir), upper(w.t.path) + "/NOWHERE/");
  EXPECT_EQ(read_file(w.t.path + "/caf\xc3\xa9/ORPHAN.CFG"), saved);
  EXPECT_EQ(read_file(w.t.path + "/caf\xc3\xa9/3RDPARTY.DAT"),
            upper(w.t.path) + "/NOWHERE/ORPHAN.EXE *\r\n" + title_line);
}

// Every way the program ends gives the shell back its colours and a fresh
// line, and leaves the ORPHAN.CFG of a fresh directory holding the
// defaults. The shell's next output stands for its prompt.
TEST(KidsetupTerminal, EveryEndLeavesACleanTerminalAndAWholeConfig) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux not installed";
  struct tc {
    const char* what;
    const char* key;     // typed at the menu, or nullptr
    const char* signal;  // sent to the program, or nullptr
    int status;
  };
  const tc cases[] = {
      {"Q", "Q", nullptr, 0},
      {"Ctrl+C", "C-c", nullptr, 130},
      {"SIGTERM", nullptr, "TERM", 128 + 15},
      {"SIGHUP", nullptr, "HUP", 128 + 1},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    testw::temp_dir t;
    // The program runs as the shell's own process (exec), so that the
    // signal reaches it by the shell's pid once the menu stands.
    std::string inner = std::string("exec ") + KIDSETUP_BIN;
    if (c.signal)
      inner = std::string("(while [ ! -s ORPHAN.CFG ]; do sleep 0.1; done; sleep 0.5; kill -") +
              c.signal + " $$) & " + inner;
    const std::string cmd = "sh -c '" + inner + "'; s=$?; printf PROMPT; (exit $s)";
    testw::tmux_session s(cmd, t.path, 80, 24);
    ASSERT_TRUE(wait_menu(s));
    if (c.key) s.send_keys(c.key);
    ASSERT_TRUE(s.wait_exit());
    EXPECT_EQ(s.exit_status(), c.status);

    // The program's last row holds nothing after it (the shell reports a
    // kill on a line of its own), and the shell writes in default colours.
    for (const std::string& row : s.screen()) {
      if (row.find("Your choice, warrior:") != std::string::npos) {
        EXPECT_EQ(row, "Your choice, warrior:");
      }
    }
    EXPECT_TRUE(default_colours_at(s.screen_with_colors(), "PROMPT"));

    const std::string saved = read_file(t / "ORPHAN.CFG");
    ASSERT_EQ(saved.size(), orph::configrec_size);
    EXPECT_EQ(text_at(saved, orph::cfg_off::lord_dir), "C:\\LORD\\");
    EXPECT_EQ(testw::list_dir(t.path), std::vector<std::string>{"ORPHAN.CFG"});
  }
}

}  // namespace
