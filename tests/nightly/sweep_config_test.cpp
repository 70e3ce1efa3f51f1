/*
 * Checks how the nightly run loads ORPHAN.CFG and saves it back, using real files in temporary
 * directories. Loading is tested with short, empty, overlong and absent files, and compared byte
 * for byte with the 357-byte record. Saving starts from a record set directly in the run, and the
 * files on disk are then compared with that record's bytes. Both depend on the current directory,
 * so each case sets up its files and directory before the call.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "data/config.h"
#include "nightly/run.h"
#include "nightly/sweep_config.h"
#include "platform/output.h"
#include "support/config_files.h"
#include "support/world.h"

namespace {

using orph::configrec;
using testw::ConfigFiles;
using testw::cfg_bytes;

// One run serves all three loads, so bytes left by an earlier file would show up in the next
// comparison.
TEST_F(ConfigFiles, short_empty_and_long_files_load) {
  orph::night_run run;
  std::string full = testw::config_image("C:\\LORD\\", "C:\\ORPH\\", 14, 1);
  testw::write_file(path("ORPHAN.CFG"), full.substr(0, 10));
  orph::find_config(run);
  // Bytes the file does not supply must be zero: 10 read plus 347 zeros make 357. The cut falls
  // inside the LORD path, leaving only "C:".
  EXPECT_EQ(cfg_bytes(run.config), full.substr(0, 10) + std::string(347, '\0'));
  EXPECT_EQ(orph::text_of(run.config.lord_dir), "C:");

  testw::write_file(path("ORPHAN.CFG"), "");
  orph::find_config(run);
  EXPECT_EQ(cfg_bytes(run.config), std::string(357, '\0'));

  testw::write_file(path("ORPHAN.CFG"), full + "TAIL");
  orph::find_config(run);
  EXPECT_EQ(cfg_bytes(run.config), full);
  EXPECT_EQ(run.config.day, 14);
  EXPECT_EQ(out, "");  // no message on any of these
}

TEST_F(ConfigFiles, sweep_without_a_file_logs_shows_and_stops) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps this directory
  // EXPECT_EXIT matches its pattern against the child's standard error, so screen output is sent
  // there.
  pf::set_out_sink([](std::string_view b) { std::fwrite(b.data(), 1, b.size(), stderr); });
  orph::night_run run;
  EXPECT_EXIT(orph::find_config(run), ::testing::ExitedWithCode(1),
              "Config File Not Found!   \\(ORPHAN.CFG\\)\r\n");
  // The child's memory is lost when it exits, but the log it wrote stays on disk for the parent to
  // read.
  auto lines = testw::crlf_lines(testw::read_file(path("ORPHAN.ERR")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], testw::log_prefix() + "Config File Not Found!   (ORPHAN.CFG)");
  EXPECT_FALSE(testw::file_exists(path("ORPHAN.CFG")));
}

// Where the nightly save lands, by which copies exist beforehand.
TEST_F(ConfigFiles, sweep_save_writes_existing_copies_only) {
  struct row {
    const char* name;
    bool or_copy, lord_copy, cwd_copy;
    bool run_in_lord;  // the current directory is LORD's
    bool want_err;
  } rows[] = {
      {"both copies and a third in the current directory", true, true, true, false, false},
      {"add-on copy missing, run in LORD's directory", false, true, true, true, false},
      {"no copy but the loaded file", false, false, true, false, false},
      {"nothing to write at all", false, false, false, false, true},
  };
  // As long as the record, so a save replaces every old byte and an appended TAIL lies just beyond
  // it.
  const std::string old_img(357, 'o');
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testw::temp_dir top;
    // A long add-on directory: composed names are never cut short.
    const std::string orph_path = top / ("orph_" + std::string(50, 'x')) + "/";
    const std::string lord_path = top / "lord/";
    testw::make_dir(orph_path);
    testw::make_dir(lord_path);
    const std::string cwd = r.run_in_lord ? lord_path : top.path + "/";
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    if (r.or_copy) testw::write_file(orph_path + "ORPHAN.CFG", old_img);
    if (r.lord_copy) testw::write_file(lord_path + "ORPHAN.CFG", old_img + "TAIL");
    // In LORD's directory this path is the LORD copy itself, and writing it again would drop its
    // TAIL.
    if (r.cwd_copy && !r.run_in_lord) testw::write_file(cwd + "ORPHAN.CFG", old_img);

    orph::night_run run;
    orph::set_config(run, sample(lord_path, orph_path));
    ASSERT_GT(orph::text_of(run.config.or_dir).size(), 75u);
    orph::save_config(run);
    const std::string img = cfg_bytes(run.config);

    EXPECT_EQ(testw::file_exists(orph_path + "ORPHAN.CFG"), r.or_copy);
    if (r.or_copy) { EXPECT_EQ(testw::read_file(orph_path + "ORPHAN.CFG"), img); }
    EXPECT_EQ(testw::file_exists(lord_path + "ORPHAN.CFG"), r.lord_copy);
    // The save overwrites the first 357 bytes in place, without truncating a longer file.
    if (r.lord_copy) { EXPECT_EQ(testw::read_file(lord_path + "ORPHAN.CFG"), img + "TAIL"); }
    if (r.cwd_copy && !r.run_in_lord) { EXPECT_EQ(testw::read_file(cwd + "ORPHAN.CFG"), img); }
    if (!r.cwd_copy) { EXPECT_FALSE(testw::file_exists(cwd + "ORPHAN.CFG")); }
    EXPECT_EQ(testw::file_exists(orph_path + "ORPHAN.ERR"), r.want_err);
    if (r.want_err) {
      auto lines = testw::crlf_lines(testw::read_file(orph_path + "ORPHAN.ERR"));
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[2], testw::log_prefix() + "Unable to Save ORPHAN.CFG!");
    }
    // Leave top before it goes out of scope at the end of this pass.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
  }
}

}  // namespace
