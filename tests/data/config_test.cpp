#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console/color.h"
#include "data/config.h"
#include "data/textfile.h"
#include "platform/term.h"
#include "support/world.h"

namespace {

using orph::configrec;
using orph::variant;

std::string image_of(const configrec& c) {
  std::string img(orph::configrec_size, '\0');
  orph::encode_config(c, reinterpret_cast<uint8_t*>(img.data()));
  return img;
}

configrec from_image(const std::string& img) {
  return orph::decode_config(reinterpret_cast<const uint8_t*>(img.data()));
}

TEST(configrec, fields_at_their_offsets) {
  configrec c;
  c.day = 0x1234;
  c.firstrun = -2;
  c.added = 1;
  c.add_path = 0x0302;
  orph::set_text(c.lord_dir, "C:\\LORD\\");
  orph::set_text(c.or_dir, "D:\\ORPH\\");
  orph::set_text(c.sysop_name, "Sy");
  orph::set_text(c.bbs_name, "Bb");
  for (size_t i = 0; i < c.reserved.size(); ++i) c.reserved[i] = static_cast<uint8_t>(0xE0 + i);
  std::string img = image_of(c);
  ASSERT_EQ(img.size(), 357u);
  std::string want(357, '\0');
  want.replace(0, 8, "\x34\x12\xFE\xFF\x01\x00\x02\x03", 8);
  want.replace(8, 8, "C:\\LORD\\");
  want.replace(89, 8, "D:\\ORPH\\");
  want.replace(170, 2, "Sy");
  want.replace(251, 2, "Bb");
  for (size_t i = 0; i < 25; ++i) want[332 + i] = static_cast<char>(0xE0 + i);
  EXPECT_EQ(img, want);
  EXPECT_EQ(image_of(from_image(img)), img);
}

TEST(configrec, any_image_round_trips_and_texts_read_to_80_bytes) {
  std::string img(357, '\0');
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<char>('A' + i % 26);
  img[89 + 5] = '\0';  // or_dir: "ABC.." of 5, then old bytes after the NUL
  configrec c = from_image(img);
  EXPECT_EQ(image_of(c), img);
  EXPECT_EQ(orph::text_of(c.lord_dir), img.substr(8, 80));  // no NUL in 81 bytes
  EXPECT_EQ(orph::text_of(c.or_dir), img.substr(89, 5));
  EXPECT_EQ(c.day, static_cast<int16_t>('A' | ('B' << 8)));
}

TEST(configrec, set_text_copies_like_a_c_string) {
  orph::cfg_text f;
  f.fill('Z');
  orph::set_text(f, "ab");
  EXPECT_EQ(std::string(f.data(), 4), std::string("ab\0Z", 4));
  EXPECT_EQ(orph::text_of(f), "ab");
  orph::set_text(f, std::string(100, 'x'));
  EXPECT_EQ(orph::text_of(f), std::string(80, 'x'));
  EXPECT_EQ(f[80], '\0');
}

TEST(configrec, defaults_of_a_new_record) {
  configrec c = orph::default_config();
  EXPECT_EQ(c.day, 0);
  EXPECT_EQ(c.firstrun, 0);
  EXPECT_EQ(c.added, 0);
  EXPECT_EQ(c.add_path, 0);
  EXPECT_EQ(orph::text_of(c.lord_dir), "C:\\LORD\\");
  EXPECT_EQ(orph::text_of(c.or_dir), "C:\\LORD\\ORPHAN\\");
  EXPECT_FALSE(orph::text_of(c.sysop_name).empty());
  EXPECT_FALSE(orph::text_of(c.bbs_name).empty());
  for (uint8_t b : c.reserved) EXPECT_EQ(b, 0);
}

// Runs each test in a fresh directory made current, with the screen
// captured; the old current directory comes back at the end.
struct config_files : ::testing::Test {
  testw::temp_dir dir;
  std::string old_cwd;
  std::string out;

  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd = buf;
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    pf::set_out_sink([this](std::string_view b) { out.append(b); });
    orph::config = configrec{};
    orph::lines = 1;
    orph::change_color = 0;
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    pf::set_out_sink({});
    orph::program_variant = variant::sweep;
    orph::config = configrec{};
  }
  std::string path(const std::string& name) const { return dir / name; }
  // A record with distinct values in every field.
  configrec sample(const std::string& lord, const std::string& orph_dir) const {
    configrec c;
    c.day = 3;
    c.firstrun = 0;
    c.added = 1;
    c.add_path = 1;
    orph::set_text(c.lord_dir, lord);
    orph::set_text(c.or_dir, orph_dir);
    orph::set_text(c.sysop_name, "Edited Sysop");
    orph::set_text(c.bbs_name, "Edited BBS");
    c.reserved[24] = 0x77;
    return c;
  }
};

TEST_F(config_files, short_empty_and_long_files_load_in_both_programs) {
  std::string full = testw::config_image("C:\\LORD\\", "C:\\ORPH\\", 14, 1);
  for (variant v : {variant::sweep, variant::setup}) {
    orph::program_variant = v;
    testw::write_file(path("ORPHAN.CFG"), full.substr(0, 10));
    orph::find_config();
    EXPECT_EQ(image_of(orph::config), full.substr(0, 10) + std::string(347, '\0'));
    EXPECT_EQ(orph::text_of(orph::config.lord_dir), "C:");

    testw::write_file(path("ORPHAN.CFG"), "");
    orph::find_config();
    EXPECT_EQ(image_of(orph::config), std::string(357, '\0'));

    testw::write_file(path("ORPHAN.CFG"), full + "TAIL");
    orph::find_config();
    EXPECT_EQ(image_of(orph::config), full);
    EXPECT_EQ(orph::config.day, 14);
    EXPECT_EQ(out, "");  // no message on any of these
  }
}

TEST_F(config_files, setup_creates_an_empty_file_and_takes_the_defaults) {
  orph::program_variant = variant::setup;
  orph::find_config();
  EXPECT_EQ(out, "Config File Not Found! Creating.... (ORPHAN.CFG) Finished!! \r\n");
  ASSERT_TRUE(testw::file_exists(path("ORPHAN.CFG")));
  EXPECT_EQ(testw::read_file(path("ORPHAN.CFG")), "");
  EXPECT_EQ(image_of(orph::config), image_of(orph::default_config()));
}

TEST_F(config_files, sweep_without_a_file_logs_shows_and_stops) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps this directory
  orph::program_variant = variant::sweep;
  pf::set_out_sink([](std::string_view b) { std::fwrite(b.data(), 1, b.size(), stderr); });
  EXPECT_EXIT(orph::find_config(), ::testing::ExitedWithCode(1),
              "Config File Not Found!   \\(ORPHAN.CFG\\)\r\n");
  auto lines = testw::crlf_lines(testw::read_file(path("ORPHAN.ERR")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], testw::log_prefix() + "Config File Not Found!   (ORPHAN.CFG)");
  EXPECT_FALSE(testw::file_exists(path("ORPHAN.CFG")));
}

// Where the nightly save lands, by which copies exist beforehand.
TEST_F(config_files, sweep_save_writes_existing_copies_only) {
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
    if (r.cwd_copy && !r.run_in_lord) testw::write_file(cwd + "ORPHAN.CFG", old_img);

    orph::program_variant = variant::sweep;
    orph::config = sample(lord_path, orph_path);
    ASSERT_GT(orph::text_of(orph::config.or_dir).size(), 75u);
    orph::save_config();
    const std::string img = image_of(orph::config);

    EXPECT_EQ(testw::file_exists(orph_path + "ORPHAN.CFG"), r.or_copy);
    if (r.or_copy) { EXPECT_EQ(testw::read_file(orph_path + "ORPHAN.CFG"), img); }
    EXPECT_EQ(testw::file_exists(lord_path + "ORPHAN.CFG"), r.lord_copy);
    if (r.lord_copy) { EXPECT_EQ(testw::read_file(lord_path + "ORPHAN.CFG"), img + "TAIL"); }
    if (r.cwd_copy && !r.run_in_lord) { EXPECT_EQ(testw::read_file(cwd + "ORPHAN.CFG"), img); }
    if (!r.cwd_copy) { EXPECT_FALSE(testw::file_exists(cwd + "ORPHAN.CFG")); }
    EXPECT_EQ(testw::file_exists(orph_path + "ORPHAN.ERR"), r.want_err);
    if (r.want_err) {
      auto lines = testw::crlf_lines(testw::read_file(orph_path + "ORPHAN.ERR"));
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[2], testw::log_prefix() + "Unable to Save ORPHAN.CFG!");
    }
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
  }
}

TEST_F(config_files, setup_save_creates_the_lord_copy_only) {
  const std::string orph_path = path("orph/"), lord_path = path("lord/");
  testw::make_dir(orph_path);
  testw::make_dir(lord_path);
  orph::program_variant = variant::setup;
  orph::find_config();  // creates the empty ORPHAN.CFG here
  orph::config = sample(lord_path, orph_path);
  orph::save_config();
  EXPECT_FALSE(testw::file_exists(orph_path + "ORPHAN.CFG"));
  EXPECT_EQ(testw::read_file(lord_path + "ORPHAN.CFG"), image_of(orph::config));
  EXPECT_EQ(orph::config.day, 3);  // the empty file holds no gate to keep

  // Both copies there now: both rewritten at offset 0, tails kept.
  testw::write_file(orph_path + "ORPHAN.CFG", std::string(400, 'o'));
  testw::write_file(lord_path + "ORPHAN.CFG", std::string(400, 'l'));
  orph::save_config();
  EXPECT_EQ(testw::read_file(orph_path + "ORPHAN.CFG"), image_of(orph::config) + std::string(43, 'o'));
  EXPECT_EQ(testw::read_file(lord_path + "ORPHAN.CFG"), image_of(orph::config) + std::string(43, 'l'));
}

// A setup session open across a night keeps the night's gate that the
// nightly program wrote meanwhile; everything else is saved as edited.
TEST_F(config_files, setup_save_keeps_the_gate_written_meanwhile) {
  const std::string lord_path = path("lord/");
  testw::make_dir(lord_path);
  testw::write_file(path("ORPHAN.CFG"), testw::config_image(lord_path, path("orph/"), 3, 0));
  orph::program_variant = variant::setup;
  orph::find_config();
  orph::config = sample(lord_path, path("orph/"));
  // The night runs while the menu is open.
  testw::write_file(path("ORPHAN.CFG"), testw::config_image(lord_path, path("orph/"), 14, 1));
  orph::save_config();
  configrec want = sample(lord_path, path("orph/"));
  want.day = 14;
  want.firstrun = 1;
  EXPECT_EQ(testw::read_file(lord_path + "ORPHAN.CFG"), image_of(want));
}

}  // namespace
