// kidsetup --help / --version: answered without touching any file; other
// arguments are ignored as before and the menu starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/exit_statuses.h"
#include "support/world.h"

namespace {

TEST(KidsetupHelp, AnsweredWithoutTouchingAFile) {
  for (const std::string arg : {"-h", "--help", "-?", "/?", "--version"}) {
    for (bool configured : {false, true}) {
      testw::temp_dir d;
      const std::string cfg = testw::config_image("C:\\LORD\\", "C:\\LORD\\ORPHAN\\", 4, 1);
      if (configured) testw::write_file(d / "ORPHAN.CFG", cfg);
      const auto r = testw::run_program(KIDSETUP_BIN, {arg}, d.path);
      EXPECT_EQ(r.status, 0) << arg;
      EXPECT_EQ(r.err, "") << arg;
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << arg << ": terminal codes";
      if (arg == "--version") {
        EXPECT_EQ(r.out.rfind("kidsetup " ORPH_TEST_VERSION " ", 0), 0u) << r.out;
      } else {
        EXPECT_EQ(r.out.rfind("Usage: kidsetup\n", 0), 0u) << arg << ": " << r.out;
        for (const char* must : {"ORPHAN.CFG", "3RDPARTY.DAT", "  0  ", "  1  ", "man kidsetup"})
          EXPECT_NE(r.out.find(must), std::string::npos) << arg << " lacks " << must;
      }
      EXPECT_EQ(testw::list_dir(d.path),
                configured ? std::vector<std::string>{"ORPHAN.CFG"} : std::vector<std::string>{})
          << arg;
      if (configured) {
        EXPECT_EQ(testw::read_file(d / "ORPHAN.CFG"), cfg) << arg;
      }
    }
  }
}

// The manual page is where the exit statuses are written out; the help
// text sums up the same ones, in the same order.
TEST(KidsetupHelp, ExitStatusesAreTheManualPages) {
  testw::expect_help_statuses_are_the_pages(KIDSETUP_BIN, "kidsetup.1", {0, 1, 130});
}

TEST(KidsetupHelp, OtherArgumentsStillStartTheMenu) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"1"}, {"--help", "x"}, {"-H"}}) {
    testw::temp_dir d;
    const auto r = testw::run_program(KIDSETUP_BIN, args, d.path);
    EXPECT_EQ(r.out.find("Usage: kidsetup"), std::string::npos) << args[0];
    EXPECT_NE(r.out.find("Velmar's Orphanage Configuration"), std::string::npos) << args[0];
  }
}

}  // namespace
