// The night's logs: ORPHAN.LOG and ORPHAN.ERR, their header and entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "data/config.h"
#include "nightly/report.h"
#include "nightly/run.h"
#include "support/world.h"

namespace {

// Logs into a temporary folder. The hook counts calls, which lets a test tell an ORPHAN.LOG entry,
// which fires it, from an ORPHAN.ERR entry, which does not.
struct Logs : ::testing::Test {
  testw::temp_dir d;
  orph::night_run run;
  int hook_calls = 0;
  void SetUp() override {
    orph::configrec c;
    orph::set_text(c.or_dir, d.path + "/");
    orph::set_config(run, c);
    run.report.before_log_entry = [this] { ++hook_calls; };
  }
};

// Only the write that creates the file adds the two header lines; the second entry follows the
// first directly, and the hook runs once for each.
TEST_F(Logs, a_missing_log_begins_with_its_header) {
  orph::log(run.report, "Total Kids in Orphanage = 4       New Kids = 2");
  orph::log(run.report, "second");
  EXPECT_EQ(hook_calls, 2);
  const std::string p = testw::log_prefix();
  EXPECT_EQ(testw::read_file(d / "ORPHAN.LOG"),
            "  Date   :  What\r\n"
            "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\r\n" +
                p + "Total Kids in Orphanage = 4       New Kids = 2\r\n" + p + "second\r\n");
  EXPECT_FALSE(testw::file_exists(d / "ORPHAN.ERR"));
}

// The header depends on the file being absent, not on its size, so a file of 0 bytes gets the
// entry alone.
TEST_F(Logs, an_existing_empty_log_gets_no_header) {
  testw::write_file(d / "ORPHAN.ERR", "");
  const std::string msg(200, 'm');  // longer than a line: written whole
  orph::err_log(run.report, msg);
  EXPECT_EQ(hook_calls, 0);
  EXPECT_EQ(testw::read_file(d / "ORPHAN.ERR"), testw::log_prefix() + msg + "\r\n");
  EXPECT_FALSE(testw::file_exists(d / "ORPHAN.LOG"));
}

TEST_F(Logs, before_the_config_is_loaded_logs_go_to_the_current_directory) {
  // A fresh run drops the folder that SetUp configured, leaving the log name relative to the
  // current directory.
  run = orph::night_run{};
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  const std::string old = buf;
  ASSERT_EQ(chdir(d.path.c_str()), 0);
  orph::err_log(run.report, "ANSI.SYS is NOT Loaded!");
  ASSERT_EQ(chdir(old.c_str()), 0);
  auto lines = testw::crlf_lines(testw::read_file(d / "ORPHAN.ERR"));
  // The file was missing, so two header lines come first and the entry is at index 2.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], testw::log_prefix() + "ANSI.SYS is NOT Loaded!");
}

}  // namespace
