// The real kidsetup, driven by piped keys or inside a tmux terminal, on
// temporary directories; results are checked as file bytes and screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "data/config.h"
#include "tests/setup/setup_world.h"
#include "support/world.h"

namespace {

using namespace setup_test;
using testw::file_exists;
using testw::read_file;
using testw::write_file;

// A missing or 0-byte ORPHAN.CFG, and the run ended by the end of input at
// the first menu: the file holds the defaults, and the next start shows
// them without a word.
TEST(KidsetupStart, MissingOrEmptyConfigIsCreatedHoldingTheDefaults) {
  for (bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file ? "0-byte file" : "no file");
    testw::temp_dir t;
    if (empty_file) write_file(t / "ORPHAN.CFG", "");
    auto r = run_setup(t.path, "");  // end of input at the first key
    auto lines = plain_lines(r.out);
    EXPECT_TRUE(contains(r.out, "Config File Not Found! Creating.... (ORPHAN.CFG) Finished!! \r\n"));
    EXPECT_TRUE(has_line(lines, "  (L)ord Directory (Currently C:\\LORD\\)"));
    EXPECT_TRUE(has_line(lines, "  (O)rpan Dir.     (Currently C:\\LORD\\ORPHAN\\)"));
    EXPECT_EQ(testw::list_dir(t.path), std::vector<std::string>{"ORPHAN.CFG"});
    const std::string defaults = read_file(t / "ORPHAN.CFG");
    ASSERT_EQ(defaults.size(), orph::configrec_size);
    EXPECT_EQ(text_at(defaults, orph::cfg_off::lord_dir), "C:\\LORD\\");
    EXPECT_EQ(text_at(defaults, orph::cfg_off::or_dir), "C:\\LORD\\ORPHAN\\");
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "KIDSETUP: the keys ended before Q; nothing was saved\n");
    // The end of input still leaves the shell a clean line.
    EXPECT_TRUE(r.out.size() >= 6 && r.out.substr(r.out.size() - 6) == "\x1b[0m\r\n");

    auto again = run_setup(t.path, "");
    EXPECT_FALSE(contains(again.out, "Config File Not Found!"));
    EXPECT_TRUE(has_line(plain_lines(again.out), "  (L)ord Directory (Currently C:\\LORD\\)"));
    EXPECT_EQ(read_file(t / "ORPHAN.CFG"), defaults);
  }
}

TEST(KidsetupMenu, ScreenShowsEditsAtOnceAndCtrlCSavesNothing) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux not installed";
  world w;
  const std::string start = cfg(w, 0, 0);
  write_file(w.lord + "ORPHAN.CFG", start);
  testw::tmux_session s(KIDSETUP_BIN, w.lord);
  ASSERT_TRUE(s.wait_for("Your choice, warrior:"));
  const std::vector<std::string> want = {
      "Velmar's Orphanage Configuration 1.0",
      "  Setup of the orphanage's directories, names and LORD module entry",
      "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-",
      "",
      "  (A)dd Velmar's Orphanage to 3RDPARTY.DAT",
      "  (L)ord Directory (Currently " + w.lord + ")",
      "  (O)rpan Dir.     (Currently " + w.orphan + ")",
      "  (S)ysOp Name     (Currently Test Sysop)",
      "  (B)BS Name       (Currently Test BBS)",
      "",
      "  (U)nInstall Velmar's Orphanage :~(  <why?>",
      "",
      "  (Q)uit",
      "",
      "Your choice, warrior:",
  };
  auto screen = s.screen();
  screen.resize(want.size());
  EXPECT_EQ(screen, want);

  s.send_literal("g");
  s.send_literal("l");
  ASSERT_TRUE(s.wait_for("Enter the path to the LORD files (MUST have a trailing \\!)"));
  ASSERT_TRUE(s.wait_for(" : " + w.lord));  // the current value as the sample
  s.send_literal(w.t.path + "/other/");
  s.send_keys("Enter");
  ASSERT_TRUE(s.wait_for("(Currently " + upper(w.t.path + "/other/") + ")"));
  s.send_keys("C-c");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(read_file(w.lord + "ORPHAN.CFG"), start);
  EXPECT_FALSE(file_exists(w.t.path + "/other"));
}

TEST(KidsetupMenu, QuitSavesTypedValuesIntoTheDirectoriesFoundCaseBlind) {
  world w;
  // The add-on's copy exists and is longer than a record: only the record's
  // bytes are rewritten. The current directory's copy stays as created.
  const std::string or_tail = "TAIL-OF-A-LONGER-FILE";
  write_file(w.orphan + "ORPHAN.CFG", std::string(orph::configrec_size, 'x') + or_tail);
  const std::string name = "Velmar Thornbury the Elder of the Western";  // 41 characters, the most
  const std::string keys = "l" + w.lord + "\r" + "O" + w.orphan + "\r" + "S" + name + "\r" +
                           "B" + "My Cool Bbs\r" + "A" + "q";
  auto r = run_setup(w.t.path, keys);
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = plain_lines(r.out);
  EXPECT_TRUE(has_line(lines, "  (L)ord Directory (Currently " + upper(w.lord) + ")"));
  EXPECT_TRUE(has_line(lines, "  (S)ysOp Name     (Currently " + name + ")"));
  EXPECT_TRUE(has_line(lines, "Thanks for using Velmar's Orphanage!!!"));

  const std::string saved = read_file(w.lord + "ORPHAN.CFG");
  ASSERT_EQ(saved.size(), orph::configrec_size);
  EXPECT_EQ(i16_at(saved, orph::cfg_off::day), 0);
  EXPECT_EQ(i16_at(saved, orph::cfg_off::firstrun), 0);
  EXPECT_EQ(i16_at(saved, orph::cfg_off::added), 1);
  EXPECT_EQ(i16_at(saved, orph::cfg_off::add_path), 1);
  EXPECT_EQ(text_at(saved, orph::cfg_off::lord_dir), upper(w.lord));
  EXPECT_EQ(text_at(saved, orph::cfg_off::or_dir), upper(w.orphan));
  EXPECT_EQ(text_at(saved, orph::cfg_off::sysop_name), name);
  EXPECT_EQ(text_at(saved, orph::cfg_off::bbs_name), "My Cool Bbs");
  EXPECT_EQ(saved.substr(orph::cfg_off::reserved), std::string(orph::cfg_off::reserved_size, '\0'));
  EXPECT_EQ(read_file(w.orphan + "ORPHAN.CFG"), saved + or_tail);
  EXPECT_EQ(read_file(w.t / "ORPHAN.CFG"), saved);  // the copy loaded at start
  EXPECT_TRUE(has_line(lines, "Saved " + w.orphan + "ORPHAN.CFG"));
  EXPECT_TRUE(has_line(lines, "Saved " + w.lord + "ORPHAN.CFG"));
  EXPECT_TRUE(has_line(lines, "Saved " + w.t.path + "/ORPHAN.CFG"));
  // The entry went into the lower-case directory; no upper-case one was made.
  EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), upper(w.orphan) + "ORPHAN.EXE *\r\n" + title_line);
  EXPECT_EQ(testw::list_dir(w.t.path), (std::vector<std::string>{"ORPHAN.CFG", "lord", "orphan"}));
}

// No entry loses a setting: Enter on an untouched entry and Escape keep
// the value, a value longer than its field is refused with the limit named
// (the value kept), and only an edit replaces it. Keys come from a pipe,
// one answer per line as a script gives them (LF is Enter there); there a
// refused value ends the run at once with status 1, nothing saved.
TEST(KidsetupMenu, EntriesKeepTheValueUnlessAnEditReplacesIt) {
  struct tc {
    const char* what;
    std::string keys;  // after the menu key
    size_t off;        // the field looked at
    std::string want;  // "" = as it was
    const char* said;  // a line the screen must hold, or nullptr
  };
  const std::string long_dir = "/" + std::string(74, 'd');  // 76 with its separator
  const tc cases[] = {
      {"Enter on L untouched", "L\n\n", orph::cfg_off::lord_dir, "", nullptr},
      {"Enter on B untouched", "B\n\n", orph::cfg_off::bbs_name, "", nullptr},
      {"Escape leaves S", "S\n\x1b\n", orph::cfg_off::sysop_name, "", nullptr},
      {"Escape after typing leaves O", "O\nnew\x1b\n", orph::cfg_off::or_dir, "", nullptr},
      {"a directory too long", "L\n" + long_dir + "\n", orph::cfg_off::lord_dir, "",
       "Too long: at most 75 characters. The value stays as it was."},
      {"a sysop name too long", "S\n" + std::string(42, 'n') + "\n", orph::cfg_off::sysop_name,
       "", "Too long: at most 41 characters. The value stays as it was."},
      {"a BBS name of 75 fits", "B\n" + std::string(75, 'b') + "\n", orph::cfg_off::bbs_name,
       std::string(75, 'b'), nullptr},
      {"a directory of 75 fits", "L\n" + long_dir.substr(1) + "\n", orph::cfg_off::lord_dir,
       upper(long_dir.substr(1)) + "/", nullptr},
      {"typed replaces", "S\nAnn\n", orph::cfg_off::sysop_name, "Ann", nullptr},
      {"emptied with Ctrl+X", "B\n\x18\n", orph::cfg_off::bbs_name, std::string(), nullptr},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    world w;
    const std::string start = cfg(w, 0, 0);
    write_file(w.t / "ORPHAN.CFG", start);
    auto r = run_setup(w.t.path, c.keys + "Q\n");
    ASSERT_EQ(r.status, c.said ? 1 : 0) << r.out;
    const std::string saved = read_file(w.t / "ORPHAN.CFG");
    const bool emptied = std::string(c.what) == "emptied with Ctrl+X";
    EXPECT_EQ(text_at(saved, c.off), c.want.empty() && !emptied ? text_at(start, c.off) : c.want);
    if (c.said) {
      EXPECT_TRUE(has_line(plain_lines(r.out), c.said)) << r.out;
    }
    // L sets add_path when its entry was ended by Enter and no value refused.
    if (c.keys[0] == 'L') {
      EXPECT_EQ(i16_at(saved, orph::cfg_off::add_path), c.said ? 0 : 1);
    }
  }
}

// From a pipe nothing waits for a reader: no typed-out sample, no warning's
// two seconds, no pause; and a script that gives one answer per line works.
TEST(KidsetupMenu, KeysFromAPipeNeverWaitAndTakeOneAnswerPerLine) {
  world w;
  write_file(w.t / "ORPHAN.CFG", cfg(w, 0, 0));
  const auto started = std::chrono::steady_clock::now();
  // O names a missing directory (its warning), B is left untouched, and A
  // confirms the entry it added.
  auto r = run_setup(w.t.path, "L\n" + w.lord + "\nO\n" + w.t.path + "/nowhere\nB\n\nS\nNew Name\nA\nQ\n");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_LT(took, std::chrono::milliseconds(2000));  // the samples and the warning take 7 s for a person
  const std::string saved = read_file(w.t / "ORPHAN.CFG");
  EXPECT_EQ(text_at(saved, orph::cfg_off::lord_dir), upper(w.lord));
  EXPECT_EQ(text_at(saved, orph::cfg_off::or_dir), upper(w.t.path) + "/NOWHERE/");
  EXPECT_EQ(text_at(saved, orph::cfg_off::sysop_name), "New Name");
  EXPECT_EQ(text_at(saved, orph::cfg_off::bbs_name), "Test BBS");
  const auto lines = plain_lines(r.out);
  EXPECT_TRUE(has_line(lines, "Directory not found: " + upper(w.t.path) + "/NOWHERE/"));
  EXPECT_TRUE(has_line(lines, "Velmar's Orphanage was added to " + w.lord + "3RDPARTY.DAT"));
  EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), upper(w.t.path) + "/NOWHERE/ORPHAN.EXE *\r\n" + title_line);
}

// Standard output that is no terminal gets plain lines: no colour, cursor
// or clearing codes down the pipe (CLICOLOR_FORCE=1, which the tests set,
// keeps the full screen).
TEST(KidsetupMenu, APipeGetsPlainLines) {
  world w;
  write_file(w.t / "ORPHAN.CFG", cfg(w, 0, 0));
  ::unsetenv("CLICOLOR_FORCE");
  auto r = run_setup(w.t.path, "S\nAnn\nQ\n");
  ::setenv("CLICOLOR_FORCE", "1", 1);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  (S)ysOp Name     (Currently Ann)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nSaved " + w.t.path + "/ORPHAN.CFG\n"), std::string::npos) << r.out;
  EXPECT_EQ(text_at(read_file(w.t / "ORPHAN.CFG"), orph::cfg_off::sysop_name), "Ann");
}

TEST(KidsetupMenu, QuitKeepsTheNightsDayFieldsWrittenMeanwhile) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux not installed";
  world w;
  write_file(w.lord + "ORPHAN.CFG", cfg(w, 1, 0, 5, 0));
  testw::tmux_session s(KIDSETUP_BIN, w.lord);
  ASSERT_TRUE(s.wait_for("Your choice, warrior:"));
  // The night ran meanwhile; only its day fields are taken from the file.
  write_file(w.lord + "ORPHAN.CFG", cfg(w, 0, 0, 17, 1));
  s.send_literal("Q");
  ASSERT_TRUE(s.wait_exit());
  const std::string saved = read_file(w.lord + "ORPHAN.CFG");
  EXPECT_EQ(i16_at(saved, orph::cfg_off::day), 17);
  EXPECT_EQ(i16_at(saved, orph::cfg_off::firstrun), 1);
  EXPECT_EQ(i16_at(saved, orph::cfg_off::add_path), 1);
}

TEST(KidsetupInstall, AppendsTheEntryInOneGoAndSetsAdded) {
  struct tc {
    const char* what;
    bool present;
    std::string before;
    std::string kept;  // what stays of before
  };
  const tc cases[] = {
      {"no list yet", false, "", ""},
      {"a list", true, "LORDX.EXE\r\n`2Other\r\n", "LORDX.EXE\r\n`2Other\r\n"},
      {"a list ending in Ctrl-Z", true, "LORDX.EXE\r\n`2Other\r\n\x1a", "LORDX.EXE\r\n`2Other\r\n"},
  };
  for (const tc& c : cases) {
    world w;
    write_file(w.t / "ORPHAN.CFG", cfg(w, 1, 0));
    if (c.present) write_file(w.lord + "3RDPARTY.DAT", c.before);
    auto r = run_setup(w.t.path, "AQ");
    ASSERT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), c.kept + w.entry()) << c.what;
    EXPECT_EQ(i16_at(read_file(w.lord + "ORPHAN.CFG"), orph::cfg_off::added), 1) << c.what;
    EXPECT_FALSE(file_exists(w.orphan + "ORPHAN.CFG")) << c.what;  // never created
  }
}

TEST(KidsetupInstall, RefusalsAndFailedAppendWriteNothing) {
  {  // No LORD directory entered yet.
    world w;
    write_file(w.t / "ORPHAN.CFG", cfg(w, 0, 0));
    auto r = run_setup(w.t.path, "A Q");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(plain_lines(r.out), "Please enther the path to your LORD Directory!"));
    EXPECT_FALSE(file_exists(w.lord + "3RDPARTY.DAT"));
  }
  {  // Already added, and a 3RDPARTY.DAT in the current directory.
    world w;
    write_file(w.lord + "ORPHAN.CFG", cfg(w, 1, 1));
    write_file(w.lord + "3RDPARTY.DAT", w.entry());
    auto r = run_setup(w.lord, "A Q");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(plain_lines(r.out),
                         "Velmar's Orphanage is already added to 3RDPARTY.DAT"));
    EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), w.entry());
  }
  {  // The list cannot be written: said so, and added stays 0.
    world w;
    write_file(w.t / "ORPHAN.CFG", cfg(w, 1, 0));
    testw::make_dir(w.lord + "3RDPARTY.DAT");
    auto r = run_setup(w.t.path, "A Q");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(plain_lines(r.out),
                         "Velmar's Orphanage could not be added to " + w.lord + "3RDPARTY.DAT"));
    EXPECT_EQ(i16_at(read_file(w.lord + "ORPHAN.CFG"), orph::cfg_off::added), 0);
  }
}

TEST(KidsetupRemove, ListsTheSlotsAndRemovesTheEntryByNumber) {
  world w;
  write_file(w.lord + "ORPHAN.CFG", cfg(w, 1, 1));
  write_file(w.lord + "3RDPARTY.DAT", "ONE.EXE\r\n\r\n" + w.entry() + "TWO.EXE\r\n");
  // After the removal added is 0, so A appends the entry again although
  // a 3RDPARTY.DAT is in the current directory.
  auto r = run_setup(w.lord, "U3\rAQ");
  ASSERT_EQ(r.status, 0);
  auto lines = plain_lines(r.out);
  EXPECT_TRUE(has_line(lines, "1 . ONE.EXE"));
  EXPECT_TRUE(has_line(lines, "2 . "));
  EXPECT_TRUE(has_line(lines, "3 . " + w.orphan + "ORPHAN.EXE *"));
  EXPECT_TRUE(has_line(lines, "4 . Velmar's Orphanage"));
  EXPECT_TRUE(has_line(lines, "5 . TWO.EXE"));
  EXPECT_TRUE(has_line(lines, "6 . Blank Line =-"));
  EXPECT_TRUE(has_line(lines, "20. Blank Line =-"));
  EXPECT_TRUE(contains(r.out, "\x1b[1;35;40m9 .\x1b[0;35;40m Blank Line \x1b[0;31;40m=-\r\n"));
  EXPECT_TRUE(has_line(lines, "Which Line # is ORPHAN.EXE on? "));
  EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), "ONE.EXE\r\nTWO.EXE\r\n" + w.entry());
  EXPECT_EQ(i16_at(read_file(w.lord + "ORPHAN.CFG"), orph::cfg_off::added), 1);
  EXPECT_EQ(testw::list_dir(w.lord), (std::vector<std::string>{"3RDPARTY.DAT", "ORPHAN.CFG"}));
}

// The flag follows the list: the entry is still there, so added stays 1; a
// list without it gives 0 whatever the flag said.
TEST(KidsetupRemove, NumbersOutside1To20LeaveTheListUntouched) {
  for (const bool with_entry : {true, false}) {
    for (const char* typed : {"0", "21", "-1", "ab", ""}) {
      SCOPED_TRACE(with_entry ? "with the entry" : "without the entry");
      world w;
      write_file(w.lord + "ORPHAN.CFG", cfg(w, 1, 1));
      // An empty line and a Ctrl-Z: any rewrite would change these bytes.
      const std::string list =
          "ONE.EXE\r\n\r\n" + (with_entry ? w.entry() : "TWO.EXE\r\n`2Two\r\n") + "\x1a";
      write_file(w.lord + "3RDPARTY.DAT", list);
      // One answer per line: a line end right after U is dropped.
      auto r = run_setup(w.lord, std::string("U\r") + typed + "\rQ");
      ASSERT_EQ(r.status, 0) << typed;
      EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), list) << typed;
      EXPECT_EQ(i16_at(read_file(w.lord + "ORPHAN.CFG"), orph::cfg_off::added), with_entry ? 1 : 0)
          << typed;
    }
  }
}

TEST(KidsetupRemove, KeepsEverythingTheSlotsDoNotHold) {
  struct tc {
    const char* what;
    std::string before;
    std::string typed;
    std::string after;
  };
  std::string many;
  for (int i = 1; i <= 24; ++i) many += "MOD" + std::to_string(i) + ".EXE\r\n";
  std::string big;
  for (char c = 'a'; c < 'a' + 12; ++c) big += std::string(99, c) + "\r\n";
  const std::string long_line = std::string(130, 'W') + "\r\n";
  const tc cases[] = {
      {"lines after the 20th", many, "1", many.substr(std::string("MOD1.EXE\r\nMOD2.EXE\r\n").size())},
      {"bytes after the first 1024", big + "\x1a", "2", big.substr(0, 101) + big.substr(303) + "\x1a"},
      {"a last line without line end", "A\r\nB\r\n\r\nNO-END", "1", "NO-END"},
      {"a long line and a lone CR", long_line + "X\rYZ\r\nA\r\nB\r\n", "4", long_line + "X\rYZ\r\n"},
  };
  for (const tc& c : cases) {
    world w;
    write_file(w.lord + "ORPHAN.CFG", cfg(w, 1, 1));
    write_file(w.lord + "3RDPARTY.DAT", c.before);
    auto r = run_setup(w.lord, "U" + c.typed + "\rQ");
    ASSERT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), c.after) << c.what;
    EXPECT_EQ(testw::list_dir(w.lord), (std::vector<std::string>{"3RDPARTY.DAT", "ORPHAN.CFG"}))
        << c.what;
  }
}

TEST(KidsetupRemove, ANewListThatCannotBeWrittenLeavesTheOldOneWhole) {
  world w;
  write_file(w.lord + "ORPHAN.CFG", cfg(w, 1, 1));
  const std::string list = "ONE.EXE\r\n" + w.entry();
  write_file(w.lord + "3RDPARTY.DAT", list);
  // The new list's temporary cannot be made (as a directory in its place
  // would refuse it).
  ::setenv("ORPH_FAULT", "open:1:21", 1);
  ::setenv("ORPH_FAULT_PATH", "3RDPARTY.$$$", 1);
  auto r = run_setup(w.lord, "U2\r Q");  // a key for the pause after the message
  ::unsetenv("ORPH_FAULT");
  ::unsetenv("ORPH_FAULT_PATH");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(read_file(w.lord + "3RDPARTY.DAT"), list);
  EXPECT_TRUE(contains(r.out, "Line 2 was not removed: " + w.lord + "3RDPARTY.DAT: ")) << r.out;
}

TEST(KidsetupRemove, NeverRewritesFromBytesItDidNotList) {
  if (!testw::have_tmux()) GTEST_SKIP() << "tmux not installed";
  world w;
  const std::string list = w.lord + "3RDPARTY.DAT";
  write_file(w.lord + "ORPHAN.CFG", cfg(w, 1, 1));
  write_file(list, "A\r\nB\r\nC\r\n");
  testw::tmux_session s(KIDSETUP_BIN, w.lord);
  ASSERT_TRUE(s.wait_for("Your choice, warrior:"));

  // A removal fills the slots.
  s.send_literal("U");
  ASSERT_TRUE(s.wait_for("Which Line # is ORPHAN.EXE on?"));
  s.send_literal("1");
  s.send_keys("Enter");
  ASSERT_TRUE(wait_menu(s));
  EXPECT_EQ(read_file(list), "C\r\n");

  // The list changes between the listing and the number: left alone.
  s.send_literal("U");
  ASSERT_TRUE(s.wait_for("Which Line # is ORPHAN.EXE on?"));
  write_file(list, "C\r\nNEW.EXE\r\n");
  s.send_literal("1");
  s.send_keys("Enter");
  ASSERT_TRUE(s.wait_for("Line 1 was not removed"));
  s.send_keys("Enter");  // the pause after the message
  ASSERT_TRUE(wait_menu(s));
  EXPECT_EQ(read_file(list), "C\r\nNEW.EXE\r\n");

  // The list cannot be opened: nothing is listed and the old slots are not
  // written back.
  std::remove(list.c_str());
  s.send_literal("U");
  ASSERT_TRUE(s.wait_for("Which Line # is ORPHAN.EXE on?"));
  EXPECT_FALSE(s.wait_for("Blank Line", 200));
  s.send_literal("1");
  s.send_keys("Enter");
  ASSERT_TRUE(wait_menu(s));
  s.send_literal("Q");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_FALSE(file_exists(list));
  EXPECT_EQ(testw::list_dir(w.lord), std::vector<std::string>{"ORPHAN.CFG"});
}

}  // namespace
