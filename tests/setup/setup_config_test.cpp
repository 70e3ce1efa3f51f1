#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "data/config.h"
#include "platform/term.h"
#include "setup/setup_config.h"
#include "support/config_files.h"
#include "support/world.h"

namespace {

using orph::configrec;
using testw::ConfigFiles;
using testw::cfg_bytes;

TEST_F(ConfigFiles, short_empty_and_long_files_load) {
  std::string full = testw::config_image("C:\\LORD\\", "C:\\ORPH\\", 14, 1);
  testw::write_file(path("ORPHAN.CFG"), full.substr(0, 10));
  orph::find_config();
  EXPECT_EQ(cfg_bytes(orph::config), full.substr(0, 10) + std::string(347, '\0'));
  EXPECT_EQ(orph::text_of(orph::config.lord_dir), "C:");

  testw::write_file(path("ORPHAN.CFG"), "");
  orph::find_config();
  EXPECT_EQ(cfg_bytes(orph::config), std::string(357, '\0'));

  testw::write_file(path("ORPHAN.CFG"), full + "TAIL");
  orph::find_config();
  EXPECT_EQ(cfg_bytes(orph::config), full);
  EXPECT_EQ(orph::config.day, 14);
  EXPECT_EQ(out, "");  // no message on any of these
}

TEST_F(ConfigFiles, setup_creates_an_empty_file_and_takes_the_defaults) {
  orph::find_config();
  EXPECT_EQ(out, "Config File Not Found! Creating.... (ORPHAN.CFG) Finished!! \r\n");
  ASSERT_TRUE(testw::file_exists(path("ORPHAN.CFG")));
  EXPECT_EQ(testw::read_file(path("ORPHAN.CFG")), "");
  EXPECT_EQ(cfg_bytes(orph::config), cfg_bytes(orph::default_config()));
}

TEST_F(ConfigFiles, setup_save_creates_the_lord_copy_only) {
  const std::string orph_path = path("orph/"), lord_path = path("lord/");
  testw::make_dir(orph_path);
  testw::make_dir(lord_path);
  orph::find_config();  // creates the empty ORPHAN.CFG here
  orph::config = sample(lord_path, orph_path);
  orph::save_config();
  EXPECT_FALSE(testw::file_exists(orph_path + "ORPHAN.CFG"));
  EXPECT_EQ(testw::read_file(lord_path + "ORPHAN.CFG"), cfg_bytes(orph::config));
  EXPECT_EQ(orph::config.day, 3);  // the empty file holds no gate to keep

  // Both copies there now: both rewritten at offset 0, tails kept.
  testw::write_file(orph_path + "ORPHAN.CFG", std::string(400, 'o'));
  testw::write_file(lord_path + "ORPHAN.CFG", std::string(400, 'l'));
  orph::save_config();
  EXPECT_EQ(testw::read_file(orph_path + "ORPHAN.CFG"), cfg_bytes(orph::config) + std::string(43, 'o'));
  EXPECT_EQ(testw::read_file(lord_path + "ORPHAN.CFG"), cfg_bytes(orph::config) + std::string(43, 'l'));
}

// A setup session open across a night keeps the night's gate that the
// nightly program wrote meanwhile; everything else is saved as edited.
TEST_F(ConfigFiles, setup_save_keeps_the_gate_written_meanwhile) {
  const std::string lord_path = path("lord/");
  testw::make_dir(lord_path);
  testw::write_file(path("ORPHAN.CFG"), testw::config_image(lord_path, path("orph/"), 3, 0));
  orph::find_config();
  orph::config = sample(lord_path, path("orph/"));
  // The night runs while the menu is open.
  testw::write_file(path("ORPHAN.CFG"), testw::config_image(lord_path, path("orph/"), 14, 1));
  orph::save_config();
  configrec want = sample(lord_path, path("orph/"));
  want.day = 14;
  want.firstrun = 1;
  EXPECT_EQ(testw::read_file(lord_path + "ORPHAN.CFG"), cfg_bytes(want));
}

}  // namespace
