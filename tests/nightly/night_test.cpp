// kidsweep end to end: start-up, the day gate, a whole night, and the stops
// on a missing file. Every case runs the real program in a temp world.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "night_world.h"
#include "support/world.h"

namespace {

using nw::rec;
using testw::acct_image;

// Wrong arguments run no night: two or more give the DOS usage line, an
// option the program does not know gives "unknown option" and the usage
// text; both end with status 1 and leave every file as it was. Any other
// single argument is the node number and the night runs.
TEST(KidsweepStart, WrongArgumentsAreErrorsAndTouchNothing) {
  struct arg_case {
    std::vector<std::string> args;
    const char* says;  // on standard output or error; nullptr: the night runs
  };
  const std::vector<arg_case> cases = {
      {{"a", "b"}, "Too many parameters..  Usage:\r\n\nKIDSWEEP.EXE *\r\n"},
      {{"*", "*", "*"}, "Too many parameters..  Usage:\r\n\nKIDSWEEP.EXE *\r\n"},
      {{"--help", "x"}, "Too many parameters..  Usage:\r\n\nKIDSWEEP.EXE *\r\n"},
      {{"-q", "a", "b"}, "Too many parameters..  Usage:\r\n\nKIDSWEEP.EXE *\r\n"},
      {{"--dry"}, "unknown option --dry"},
      {{"--versio"}, "unknown option --versio"},
      {{"-x"}, "unknown option -x"},
      {{"-H"}, "unknown option -H"},
      {{"--"}, "unknown option --"},
      {{"3"}, nullptr},
      {{"3", "--quiet"}, nullptr},  // the run options stand beside the node number
      {{"-q", "3"}, nullptr},
      {{"*"}, nullptr},
      {{"-"}, nullptr},
      {{"help"}, nullptr},
  };
  for (const arg_case& c : cases) {
    nw::world w;
    w.due_config();
    w.players({rec("Ann", "Ann Real", 1, 5)});
    w.accounts({});
    w.total(3);
    const auto before = w.snapshot();
    const auto r = w.run(c.args);
    const std::string what = c.args[0] + (c.args.size() > 1 ? " ..." : "");
    if (!c.says) {
      EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
      EXPECT_NE(w.snapshot(), before) << what << ": the night did not run";
      continue;
    }
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << what << "\n" << r.out << r.err;
    if (c.args.size() == 1) {
      EXPECT_NE(r.err.find("Usage: kidsweep [NODE]"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out.find("detected!"), std::string::npos) << what << ": the start-up ran";
    EXPECT_EQ(w.snapshot(), before) << what << ": a file was touched";
  }
}

TEST(KidsweepStart, MissingConfigStopsWithStatus1AndLogsInTheCurrentDirectory) {
  testw::temp_dir d;
  const auto r = testw::run_program(KIDSWEEP_BIN, {}, d.path);
  EXPECT_EQ(r.status, 1);
  // No terminal: no console to judge, so no false alarm about the driver.
  EXPECT_NE(r.out.find("detected!\r\nANSI.SYS is loaded\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Config File Not Found!   (ORPHAN.CFG)\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(testw::read_file(d / "ORPHAN.ERR"),
            nw::log_text({"Config File Not Found!   (ORPHAN.CFG)"}));
  EXPECT_EQ(testw::list_dir(d.path), std::vector<std::string>{"ORPHAN.ERR"});
}

// The gate: which stored (day, firstrun) pairs run the night, and what a
// run leaves in the three copies of ORPHAN.CFG.
TEST(KidsweepGate, RunsOnceADayAndSavesTheDayInEveryCopy) {
  const int today = testw::today_day();
  const int16_t other = static_cast<int16_t>(today % 31 + 1);
  struct gate_case {
    int16_t day;
    int16_t firstrun;
    bool runs;
    std::vector<std::string> args;
  };
  const std::vector<gate_case> cases = {
      {other, 0, true, {}},   {other, 1, true, {"*"}}, {other, 7, true, {}},
      {0, 0, true, {}},       {static_cast<int16_t>(today), 1, false, {}},
      {static_cast<int16_t>(today), 2, true, {}},      {static_cast<int16_t>(today), 0, true, {}},
      {static_cast<int16_t>(today), -1, true, {"anything"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("day " + std::to_string(c.day) + " firstrun " + std::to_string(c.firstrun));
    nw::world w;
    w.config(c.day, c.firstrun);
    w.players({rec("Ann", "Ann Real", 1, 2, 1)});
    w.total(5);
    const auto before = w.snapshot();
    const auto r = w.run(c.args);
    EXPECT_EQ(r.status, 0);
    const std::string date_line = "Todays Date " + std::to_string(today) +
                                  " (day) - Last Day Executed " + std::to_string(c.day) +
                                  " (day)\r\n";
    EXPECT_NE(r.out.find(date_line), std::string::npos) << r.out;
    if (c.runs) {
      const std::string saved = testw::config_image(w.lord, w.orph, static_cast<int16_t>(today), 1);
      EXPECT_EQ(w.file("ORPHAN.CFG"), saved) << "current directory's copy";
      EXPECT_EQ(w.file("lord/ORPHAN.CFG"), saved);
      EXPECT_EQ(w.file("orphan/ORPHAN.CFG"), saved);
      EXPECT_EQ(r.out.find("Done for the day"), std::string::npos);
      EXPECT_TRUE(w.has("orphan/ORPHAN.LOG"));
    } else {
      EXPECT_NE(r.out.find(date_line + "Done for the day.....\r\n"), std::string::npos) << r.out;
      EXPECT_EQ(w.snapshot(), before);
    }
  }
}

TEST(KidsweepGate, ASecondRunOnTheSameDayChangesNothing) {
  nw::world w;
  w.due_config();
  w.players({rec("Alice", "Alice Real", 3, 7)});
  w.accounts({});
  w.total(0);
  ASSERT_EQ(w.run().status, 0);
  const auto before = w.snapshot();
  const auto r = w.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Done for the day.....\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(w.snapshot(), before);
}

// One whole night: census, a bribe at exactly 5000, a removal at 4999,
// removals from a player without an account and from an NPC, skipped
// records, the transfer, the clean-up and the closing log line.
TEST(KidsweepNight, AWholeNightLeavesExactlyTheseFiles) {
  nw::world w;
  w.due_config();
  const std::vector<std::string> recs = {
      rec("Alice", "Alice Real", 3, 7),     // 0 unfit: 1 taken, no account
      rec("Bob", "Bob Real", 1, 20, 1),     // 1 married
      rec("Carol", "Carol Real", 3, 6),     // 2 exactly twice the level: fit
      rec("Dave", "Dave Real", 5, 14),      // 3 unfit, bribes with 5000
      rec("Eve", "Eve Real", 2, 9),         // 4 unfit, 4999 is no bribe: 5 taken
      rec("Grunt", "NPC", 1, 4),            // 5 NPC, unfit: 2 taken
      rec("", "X", 0, 2),                   // 6 unused, skipped
      rec("Xavier", "Xavier", 1, 9),        // 7 first byte X: skipped
      rec("Neg", "Neg Real", 0, -3),        // 8 negative kids: never unfit
  };
  w.players(recs);
  w.accounts({acct_image(2, 9999), acct_image(3, 5000), acct_image(4, 4999)});
  w.total(10);
  testw::write_file(w.lord + "MAIL4.DAT", "Earlier letter\r\n");

  const auto r = w.run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"),
            nw::log_text({"[Rec = 9] [Players = 7] [Kids = 71] [NPCs = 1] [UnUsed = 1]",
                          "Dave has bribed.  Skipped for now.", "Took 1 kids from Alice",
                          "Took 5 kids from Eve", "Took 2 kids from Grunt",
                          "Total Kids in Orphanage = 18       New Kids = 8"}));
  const std::string pdat = nw::join(recs);
  EXPECT_EQ(w.file("lord/PLAYER.DAT"),
            nw::with_kids(nw::with_kids(nw::with_kids(pdat, 0, 6), 4, 4), 5, 2));
  EXPECT_EQ(w.file("orphan/VELMAR.USR"),
            nw::join({acct_image(2, 9999), acct_image(3, 0), acct_image(4, 4999)}));
  EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(18));
  EXPECT_EQ(w.file("lord/MAIL0.DAT"), nw::mail(7, 1));
  EXPECT_EQ(w.file("lord/MAIL4.DAT"), "Earlier letter\r\n" + nw::mail(9, 5));
  EXPECT_EQ(w.file("lord/MAIL5.DAT"), nw::mail(4, 2));
  EXPECT_EQ(testw::list_dir(w.lord), (std::vector<std::string>{"MAIL0.DAT", "MAIL4.DAT", "MAIL5.DAT",
                                                                "ORPHAN.CFG", "PLAYER.DAT"}));
  EXPECT_EQ(testw::list_dir(w.orph), (std::vector<std::string>{"ORPHAN.CFG", "ORPHAN.DAT",
                                                                "ORPHAN.LOG", "VELMAR.USR"}));
  EXPECT_FALSE(w.has("ORPHAN.ERR"));

  // The screen text, colors decoded.
  EXPECT_NE(r.out.find("\x1b[0;33;40mPlayer has bribed.. skipping\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("\x1b[0;33;40mVelmar states that \x1b[1;31;40mAlice\x1b[0;33;40m is unfit to raise "
                       "\x1b[1;33;40m7\x1b[0;33;40m children.         \r\n"
                       "\x1b[0;33;40mVelmar has taken \x1b[1;33;40m1\x1b[0;33;40m children away from "
                       "\x1b[1;31;40mAlice             \r\n"
                       "\x1b[0;33;40mand has placed the children in the Orphanage."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('`'), std::string::npos) << "a color code reached the screen";
}

// Upper-case folders in ORPHAN.CFG find the lower-case folders and files
// on disk; nothing is created beside them.
TEST(KidsweepNight, UpperCaseFoldersFindLowerCaseFiles) {
  nw::world w;
  const std::string img =
      testw::config_image(w.root + "/LORD/", w.root + "/ORPHAN/", static_cast<int16_t>(0), 0);
  testw::write_file(w.root + "/ORPHAN.CFG", img);
  testw::write_file(w.lord + "orphan.cfg", img);
  testw::write_file(w.orph + "orphan.cfg", img);
  const std::string pdat = nw::join({rec("Alice", "Alice Real", 3, 7), rec("Bob", "Bob Real", 2, 1)});
  testw::write_file(w.lord + "player.dat", pdat);
  testw::write_file(w.orph + "velmar.usr", acct_image(1, 8000));
  testw::write_file(w.orph + "orphan.dat", nw::i16_image(4));

  const auto r = w.run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(w.file("lord/player.dat"), nw::with_kids(pdat, 0, 6));
  EXPECT_EQ(w.file("orphan/orphan.dat"), nw::i16_image(5));
  EXPECT_EQ(w.file("lord/MAIL0.DAT"), nw::mail(7, 1));
  const std::string saved =
      testw::config_image(w.root + "/LORD/", w.root + "/ORPHAN/", static_cast<int16_t>(testw::today_day()), 1);
  EXPECT_EQ(w.file("lord/orphan.cfg"), saved);
  EXPECT_EQ(w.file("orphan/orphan.cfg"), saved);
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"),
            nw::log_text({"[Rec = 2] [Players = 2] [Kids = 8] [NPCs = 0] [UnUsed = 0]",
                          "Took 1 kids from Alice", "Total Kids in Orphanage = 5       New Kids = 1"}));
  EXPECT_EQ(testw::list_dir(w.root), (std::vector<std::string>{"ORPHAN.CFG", "lord", "orphan"}));
  EXPECT_EQ(testw::list_dir(w.lord), (std::vector<std::string>{"MAIL0.DAT", "orphan.cfg", "player.dat"}));
  EXPECT_EQ(testw::list_dir(w.orph),
            (std::vector<std::string>{"ORPHAN.LOG", "orphan.cfg", "orphan.dat", "velmar.usr"}));
}

// A night that cannot begin (PLAYER.DAT missing or no file, the orphanage's
// folder missing) stops with status 1 before the gate records the day:
// every copy of ORPHAN.CFG stays as it was, and once the sysop has mended
// it the next start that same day runs the night.
TEST(KidsweepStop, ANightThatCannotBeginLeavesItsDayUnrecorded) {
  struct begin_case {
    const char* what;
    std::function<void(nw::world&)> break_it, mend_it;
    std::function<std::string(const nw::world&)> says;
  };
  const std::string pdat = nw::join({rec("Alice", "Alice Real", 3, 7)});
  const std::vector<begin_case> cases = {
      {"PLAYER.DAT missing", [](nw::world&) {},
       [&](nw::world& w) { testw::write_file(w.lord + "PLAYER.DAT", pdat); },
       [](const nw::world& w) { return "LORD PLAYER File Not Found! (" + w.lord + "PLAYER.DAT)"; }},
      {"a folder in PLAYER.DAT's place", [](nw::world& w) { testw::make_dir(w.lord + "PLAYER.DAT"); },
       [&](nw::world& w) {
         std::filesystem::remove(w.lord + "PLAYER.DAT");
         testw::write_file(w.lord + "PLAYER.DAT", pdat);
       },
       [](const nw::world& w) { return "Unable to open " + w.lord + "PLAYER.DAT: Is a directory"; }},
      {"the orphanage's folder missing",
       [&](nw::world& w) {
         testw::write_file(w.lord + "PLAYER.DAT", pdat);
         std::filesystem::remove_all(w.orph);
       },
       [](nw::world& w) {
         testw::make_dir(w.orph);
         w.accounts({});
         w.total(2);
       },
       [](const nw::world& w) { return "Orphanage Directory Not Found! (" + w.orph + ")"; }},
  };
  for (const begin_case& c : cases) {
    SCOPED_TRACE(c.what);
    nw::world w;
    w.due_config();
    w.accounts({});
    w.total(2);
    c.break_it(w);
    const std::string cfg = w.file("ORPHAN.CFG"), lord_cfg = w.file("lord/ORPHAN.CFG");
    const auto r = w.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE((r.out + r.err).find(c.says(w)), std::string::npos) << r.out << r.err;
    EXPECT_EQ(w.file("ORPHAN.CFG"), cfg) << "the day was recorded";
    EXPECT_EQ(w.file("lord/ORPHAN.CFG"), lord_cfg);
    EXPECT_TRUE(w.lock_files().empty());

    c.mend_it(w);
    const auto again = w.run();
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("Done for the day"), std::string::npos) << again.out;
    EXPECT_EQ(nw::kids_of(w.file("lord/PLAYER.DAT"), 0), 6) << "the night did not run";
    EXPECT_EQ(orph::get_i16(testw::bytes_of(w.file("ORPHAN.CFG"))), testw::today_day());
  }
}

TEST(KidsweepStop, MissingAccountFileStopsAtTheFirstUnfitPlayer) {
  nw::world w;
  w.due_config();
  const std::string pdat = nw::join({rec("Bob", "Bob Real", 1, 20, 1), rec("Carol", "Carol Real", 3, 6),
                                     rec("Alice", "Alice Real", 3, 7), rec("Eve", "Eve Real", 1, 9)});
  testw::write_file(w.lord + "PLAYER.DAT", pdat);
  w.total(2);
  const auto r = w.run();
  EXPECT_EQ(r.status, 1);
  const std::string msg = "User File Not Found!   (" + w.orph + "VELMAR.USR)";
  EXPECT_NE(r.out.find(msg + "\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(w.file("orphan/ORPHAN.ERR"), nw::log_text({msg}));
  EXPECT_EQ(w.file("lord/PLAYER.DAT"), pdat);
  EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(2));
  EXPECT_TRUE(w.lock_files().empty()) << w.lock_files().front();
  EXPECT_EQ(testw::list_dir(w.lord), (std::vector<std::string>{"ORPHAN.CFG", "PLAYER.DAT"}));
  if (w.has("orphan/TAKE_KID.DAT")) {
    EXPECT_EQ(w.file("orphan/TAKE_KID.DAT"), "");
  }
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"),
            nw::log_text({"[Rec = 4] [Players = 4] [Kids = 42] [NPCs = 0] [UnUsed = 0]"}));
}

}  // namespace
