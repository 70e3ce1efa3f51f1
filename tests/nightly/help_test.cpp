// kidsweep --help / --version: answered without touching any file, while
// every other single argument is still the ignored node number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "night_world.h"
#include "support/exit_statuses.h"
#include "support/world.h"

namespace {

using nw::rec;

const std::vector<std::string> help_args = {"-h", "--help", "-?", "/?"};

void expect_help_text(const testw::run_result& r, const std::string& arg) {
  EXPECT_EQ(r.status, 0) << arg;
  EXPECT_EQ(r.err, "") << arg;
  EXPECT_EQ(r.out.rfind("Usage: kidsweep [NODE]\n", 0), 0u) << arg << ": " << r.out;
  for (const char* must : {"ORPHAN.CFG", "current directory", "  0  ", "  1  ", "  2  ",
                           "man kidsweep", "SYSOP.md"})
    EXPECT_NE(r.out.find(must), std::string::npos) << arg << " lacks " << must;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no terminal codes";
}

TEST(KidsweepHelp, AnsweredInAnEmptyDirectoryLeavingItEmpty) {
  for (const std::string& arg : help_args) {
    testw::temp_dir d;
    expect_help_text(testw::run_program(KIDSWEEP_BIN, {arg}, d.path), arg);
    EXPECT_TRUE(testw::list_dir(d.path).empty()) << arg;
  }
  testw::temp_dir d;
  const auto r = testw::run_program(KIDSWEEP_BIN, {"--version"}, d.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("kidsweep " ORPH_TEST_VERSION " ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("self-check passed"), std::string::npos) << r.out;
  EXPECT_TRUE(testw::list_dir(d.path).empty());
}

// The manual page is where the exit statuses are written out; the help
// text sums up the same ones, in the same order.
TEST(KidsweepHelp, ExitStatusesAreTheManualPages) {
  testw::expect_help_statuses_are_the_pages(KIDSWEEP_BIN, "kidsweep.1", {0, 1, 2});
}

// In a world whose night is due, a help request must not run it.
TEST(KidsweepHelp, AnsweredInADueWorldChangingNoByte) {
  nw::world w;
  w.due_config();
  w.players({rec("Ann", "Ann Real", 1, 5)});
  w.accounts({});
  w.total(3);
  const auto before = w.snapshot();
  std::vector<std::string> args = help_args;
  args.push_back("--version");
  for (const std::string& arg : args) {
    const auto r = w.run({arg});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(w.snapshot(), before) << arg << " touched a file";
  }
}

// Anything else alone that is no option is the BBS's node number: the
// night runs (the gate saves today).
TEST(KidsweepHelp, OtherArgumentsKeepTheirMeaning) {
  for (const std::string arg : {"1", "help", "?", "-", "/h"}) {
    nw::world w;
    w.due_config();
    w.players({rec("Ann", "Ann Real", 1, 1)});
    w.accounts({});
    w.total(0);
    const auto r = w.run({arg});
    EXPECT_EQ(r.status, 0) << arg << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("Usage: kidsweep"), std::string::npos) << arg;
    EXPECT_EQ(orph::get_i16(testw::bytes_of(w.file("ORPHAN.CFG"))), testw::today_day()) << arg;
  }
}

TEST(KidsweepHelp, AFailedWriteIsStatus1) {
  testw::temp_dir d;
  const auto r = testw::run_program("/bin/sh", {"-c", std::string(KIDSWEEP_BIN) + " --help >/dev/full"},
                                    d.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(testw::list_dir(d.path).empty());
}

}  // namespace
