#include <gtest/gtest.h>
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/config.h"
#include "platform/sysio.h"
#include "setup/session.h"
#include "setup/setup_config.h"
#include "support/config_files.h"
#include "support/world.h"

namespace {

using orph::configrec;
using testw::ConfigFiles;
using testw::cfg_bytes;

TEST_F(ConfigFiles, short_and_long_files_load) {
  orph::setup_session session;
  std::string full = testw::config_image("C:\\LORD\\", "C:\\ORPH\\", 14, 1);
  testw::write_file(path("ORPHAN.CFG"), full.substr(0, 10));
  orph::find_config(session);
  EXPECT_EQ(cfg_bytes(session.config), full.substr(0, 10) + std::string(347, '\0'));
  EXPECT_EQ(orph::text_of(session.config.lord_dir), "C:");

  testw::write_file(path("ORPHAN.CFG"), full + "TAIL");
  orph::find_config(session);
  EXPECT_EQ(cfg_bytes(session.config), full);
  EXPECT_EQ(session.config.day, 14);
  EXPECT_EQ(out, "");  // no message on either
  EXPECT_EQ(testw::read_file(path("ORPHAN.CFG")), full + "TAIL");
}

// A missing and a 0-byte ORPHAN.CFG alike: the defaults, written to the
// file at once, so that no run leaves an empty configuration behind.
TEST_F(ConfigFiles, setup_creates_the_file_holding_the_defaults) {
  orph::setup_session session;
  for (bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file ? "0-byte file" : "no file");
    out.clear();
    std::remove(path("ORPHAN.CFG").c_str());
    if (empty_file) testw::write_file(path("ORPHAN.CFG"), "");
    orph::find_config(session);
    EXPECT_EQ(out, "Config File Not Found! Creating.... (ORPHAN.CFG) Finished!! \r\n");
    EXPECT_EQ(cfg_bytes(session.config), cfg_bytes(orph::default_config()));
    EXPECT_EQ(testw::read_file(path("ORPHAN.CFG")), cfg_bytes(orph::default_config()));
    EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{"ORPHAN.CFG"});
  }
}

TEST_F(ConfigFiles, setup_leaves_a_config_it_cannot_read_alone) {
  orph::setup_session session;
  testw::make_dir(path("ORPHAN.CFG"));
  orph::find_config(session);
  EXPECT_EQ(out, "\x1b[0;31;40mCannot read " + path("ORPHAN.CFG") + ": Is a directory\r\n");
  EXPECT_EQ(cfg_bytes(session.config), cfg_bytes(orph::default_config()));
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{"ORPHAN.CFG"});
  EXPECT_EQ(testw::list_dir(path("ORPHAN.CFG")), std::vector<std::string>{});
}

// A file whose record cannot be read, because its open is refused or its
// read fails, is named and left as it is, and the session saves nothing:
// its defaults would replace the directories the file holds.
TEST_F(ConfigFiles, setup_saves_nothing_over_a_config_it_could_not_read) {
  struct tc {
    const char* what;
    pf::fault fault;
    const char* reason;
  };
  const tc cases[] = {
      {"its open is refused", {pf::sys_kind::open, 1, EACCES, false, "ORPHAN.CFG"},
       "Permission denied"},
      {"its read fails", {pf::sys_kind::read, 1, EIO, false}, "Input/output error"},
  };
  const std::string old = testw::config_image("C:\\LORD\\", "C:\\ORPH\\", 14, 1) + "TAIL";
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    orph::setup_session session;
    out.clear();
    testw::write_file(path("ORPHAN.CFG"), old);
    pf::install_fault(c.fault);
    orph::find_config(session);
    const bool fired = pf::fault_fired();
    pf::clear_fault();
    ASSERT_TRUE(fired);
    EXPECT_EQ(out, "\x1b[0;31;40mCannot read " + path("ORPHAN.CFG") + ": " + c.reason + "\r\n");
    EXPECT_EQ(cfg_bytes(session.config), cfg_bytes(orph::default_config()));
    EXPECT_EQ(session.unread_at_start, c.fault.error);

    const auto saved = orph::save_config(session);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(orph::failure_text(saved[0]), path("ORPHAN.CFG") + ": " + c.reason);
    EXPECT_EQ(testw::read_file(path("ORPHAN.CFG")), old);
    EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{"ORPHAN.CFG"});
  }
}

// When no temporary can be made beside it, the new record goes straight
// into ORPHAN.CFG; when that fails too, it says so and leaves no file.
TEST_F(ConfigFiles, setup_creation_without_a_temporary_and_on_a_full_disk) {
  orph::setup_session session;
  testw::make_dir(path("ORPHAN.$$$"));  // the temporary's place is taken
  orph::find_config(session);
  EXPECT_EQ(out, "Config File Not Found! Creating.... (ORPHAN.CFG) Finished!! \r\n");
  EXPECT_EQ(testw::read_file(path("ORPHAN.CFG")), cfg_bytes(orph::default_config()));
  std::remove(path("ORPHAN.CFG").c_str());
  std::remove(path("ORPHAN.$$$").c_str());

  struct tc {
    const char* what;
    pf::sys_kind kind;
  };
  const tc cases[] = {
      {"no file can be made", pf::sys_kind::change},
      {"no byte can be written", pf::sys_kind::write},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    out.clear();
    pf::install_fault({c.kind, 1, ENOSPC, true});
    orph::find_config(session);
    pf::clear_fault();
    EXPECT_EQ(out, "Config File Not Found! Creating.... (ORPHAN.CFG) \x1b[0;31;40mFailed: " +
                       path("ORPHAN.CFG") + ": temporary " + path("ORPHAN.$$$") +
                       ": No space left on device\r\n");
    EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{});
    EXPECT_EQ(cfg_bytes(session.config), cfg_bytes(orph::default_config()));
  }
}

// Quit writes the or_dir copy when one is there, the lord_dir copy
// (created when missing) and the current directory's, each once, and
// tells the outcome of each.
TEST_F(ConfigFiles, setup_save_writes_each_copy_once_and_reports_it) {
  orph::setup_session session;
  const std::string orph_path = path("orph/"), lord_path = path("lord/");
  testw::make_dir(orph_path);
  testw::make_dir(lord_path);
  orph::find_config(session);  // creates ORPHAN.CFG here
  session.config = sample(lord_path, orph_path);
  auto saved = orph::save_config(session);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].path, lord_path + "ORPHAN.CFG");
  EXPECT_EQ(saved[1].path, path("ORPHAN.CFG"));
  EXPECT_EQ(saved[0].error, 0);
  EXPECT_EQ(saved[1].error, 0);
  EXPECT_FALSE(testw::file_exists(orph_path + "ORPHAN.CFG"));
  EXPECT_EQ(testw::read_file(lord_path + "ORPHAN.CFG"), cfg_bytes(session.config));
  EXPECT_EQ(testw::read_file(path("ORPHAN.CFG")), cfg_bytes(session.config));

  // All three there now: each rewritten whole at offset 0, tails kept, no
  // temporary left behind.
  testw::write_file(orph_path + "ORPHAN.CFG", std::string(400, 'o'));
  testw::write_file(lord_path + "ORPHAN.CFG", std::string(400, 'l'));
  saved = orph::save_config(session);
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].path, orph_path + "ORPHAN.CFG");
  EXPECT_EQ(testw::read_file(orph_path + "ORPHAN.CFG"), cfg_bytes(session.config) + std::string(43, 'o'));
  EXPECT_EQ(testw::read_file(lord_path + "ORPHAN.CFG"), cfg_bytes(session.config) + std::string(43, 'l'));
  EXPECT_EQ(testw::list_dir(orph_path), std::vector<std::string>{"ORPHAN.CFG"});
  EXPECT_EQ(testw::list_dir(lord_path), std::vector<std::string>{"ORPHAN.CFG"});

  // lord_dir is the current directory, spelt another way and without its
  // separator: one file, written once.
  orph::set_text(session.config.lord_dir, dir.path + "/.");
  orph::set_text(session.config.or_dir, "");
  saved = orph::save_config(session);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].error, 0);
}

TEST_F(ConfigFiles, setup_save_names_the_reason_of_each_failure) {
  orph::setup_session session;
  const std::string lord_path = path("lord/");
  testw::make_dir(lord_path + "ORPHAN.CFG");  // a directory where the copy goes
  testw::make_dir(path("orph/ORPHAN.CFG"));
  orph::find_config(session);
  session.config = sample(lord_path, path("orph/"));
  // The current directory's temporary cannot be made: the third
  // temporary of the save fails as a directory in its place would.
  pf::install_fault({pf::sys_kind::open, 3, EISDIR, false, "ORPHAN.$$$"});
  const auto saved = orph::save_config(session);
  pf::clear_fault();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(orph::failure_text(saved[0]), path("orph/ORPHAN.CFG") + ": Is a directory");
  EXPECT_EQ(orph::failure_text(saved[1]), lord_path + "ORPHAN.CFG: Is a directory");
  EXPECT_EQ(orph::failure_text(saved[2]),
            path("ORPHAN.CFG") + ": temporary " + path("ORPHAN.$$$") + ": Is a directory");
  // The loaded copy still holds the defaults written at start.
  EXPECT_EQ(testw::read_file(path("ORPHAN.CFG")), cfg_bytes(orph::default_config()));
  EXPECT_EQ(testw::list_dir(lord_path), std::vector<std::string>{"ORPHAN.CFG"});
}

// A save that fails in mid-write leaves every old copy whole and no
// temporary behind.
TEST_F(ConfigFiles, setup_save_that_fails_keeps_the_old_copies) {
  orph::setup_session session;
  const std::string lord_path = path("lord/");
  testw::make_dir(lord_path);
  const std::string old_lord = std::string(400, 'l');
  testw::write_file(lord_path + "ORPHAN.CFG", old_lord);
  orph::find_config(session);
  const std::string old_here = testw::read_file(path("ORPHAN.CFG"));
  session.config = sample(lord_path, path("orph/"));
  pf::install_fault({pf::sys_kind::write, 1, ENOSPC, true});
  const auto saved = orph::save_config(session);
  pf::clear_fault();
  ASSERT_EQ(saved.size(), 2u);
  for (const auto& c : saved) EXPECT_EQ(c.error, ENOSPC) << c.path;
  EXPECT_EQ(testw::read_file(lord_path + "ORPHAN.CFG"), old_lord);
  EXPECT_EQ(testw::read_file(path("ORPHAN.CFG")), old_here);
  EXPECT_EQ(testw::list_dir(lord_path), std::vector<std::string>{"ORPHAN.CFG"});
  EXPECT_EQ(testw::list_dir(dir.path), (std::vector<std::string>{"ORPHAN.CFG", "lord"}));
}

// A setup session open across a night keeps the night's gate that the
// nightly program wrote meanwhile; everything else is saved as edited.
TEST_F(ConfigFiles, setup_save_keeps_the_gate_written_meanwhile) {
  orph::setup_session session;
  const std::string lord_path = path("lord/");
  testw::make_dir(lord_path);
  testw::write_file(path("ORPHAN.CFG"), testw::config_image(lord_path, path("orph/"), 3, 0));
  orph::find_config(session);
  session.config = sample(lord_path, path("orph/"));
  // The night runs while the menu is open.
  testw::write_file(path("ORPHAN.CFG"), testw::config_image(lord_path, path("orph/"), 14, 1));
  orph::save_config(session);
  configrec want = sample(lord_path, path("orph/"));
  want.day = 14;
  want.firstrun = 1;
  EXPECT_EQ(testw::read_file(lord_path + "ORPHAN.CFG"), cfg_bytes(want));
}

// A path as the screen shows it: each UTF-8 character the code page has
// becomes its byte; one it lacks, and bytes that form no character, stay
// as they are. Only the shape of a sequence counts here, so an overlong
// form shows the character it spells. A control byte, in the path or
// spelled by an overlong form, is shown as '?'.
TEST(ShownPath, UTF8CharactersBecomeCodePage437) {
  const struct {
    std::string native;
    std::string shown;
  } rows[] = {
      {"/srv/caf\xC3\xA9/x", "/srv/caf\x82/x"},
      {"\xE2\x95\x94\xE2\x95\x90", "\xC9\xCD"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},              // euro sign: not in the code page
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},    // four bytes, not in it either
      {"a\xC3", "a\xC3"},                              // truncated
      {"\xE2\x95" "A", "\xE2\x95" "A"},              // broken off
      {"\xC0\xAF\xF5\x80", "\xC0\xAF\xF5\x80"},   // bytes that start none
      {"\xED\xA0\x80", "\xED\xA0\x80"},             // surrogate: no such character
      {"\xE0\x80\xAF\xE0\x83\x87", "/\x80"},         // overlong "/" and C cedilla
      {"/srv/a\x1b]0;t\x07/\x7f", "/srv/a?]0;t?/?"},    // controls of the path itself
      {"\xE0\x80\x9B[2J\xC3\xA9", "?[2J\x82"},           // an overlong ESC
  };
  for (const auto& r : rows) EXPECT_EQ(orph::shown_path(r.native), r.shown) << testing::PrintToString(r.native);
}

}  // namespace
