// A world whose ORPHAN.CFG names its folders the DOS way, C:\LORD\, as a
// DOS node under an emulator writes them, with ORPH_DRIVE_C naming the
// folder that stands for drive C: the whole night does, byte for byte,
// what it does on the same world named by Linux paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>
#include <map>
#include <string>

#include "data/config.h"
#include "night_world.h"
#include "platform/base/bytes.h"
#include "support/world.h"

namespace {

// ORPHAN.CFG's directories rewritten, every other byte kept.
std::string with_dirs(std::string img, const std::string& lord, const std::string& orph) {
  for (auto [off, text] : {std::pair{orph::cfg_off::lord_dir, lord}, std::pair{orph::cfg_off::or_dir, orph}}) {
    std::string field(orph::cfg_text_size, '\0');
    field.replace(0, text.size(), text);
    img.replace(off, orph::cfg_text_size, field);
  }
  return img;
}

std::vector<std::string> keys(const std::map<std::string, std::string>& m) {
  std::vector<std::string> v;
  for (const auto& [k, _] : m) v.push_back(k);
  return v;
}

// Unsets ORPH_DRIVE_C at the end, whatever happened.
struct drive_c {
  explicit drive_c(const std::string& folder) { ::setenv("ORPH_DRIVE_C", folder.c_str(), 1); }
  ~drive_c() { ::unsetenv("ORPH_DRIVE_C"); }
};

TEST(DriveLetters, AWholeNightUnderAFolderStandingForC) {
  nw::world native;  // lord/ and orphan/ named by Linux paths
  testw::temp_dir dos_root;
  const std::string c = dos_root.path + "/c";  // the folder C: stands for
  testw::make_dir(c);
  ASSERT_EQ(testw::run_program(MKWORLD_BIN, {native.root}, native.root).status, 0);
  ASSERT_EQ(testw::run_program(MKWORLD_BIN, {c}, c).status, 0);
  // The DOS world's copies of ORPHAN.CFG: C:\LORD\ and C:\ORPHAN\ (found
  // case-blind as lord/ and orphan/).
  for (const char* copy : {"/ORPHAN.CFG", "/lord/ORPHAN.CFG", "/orphan/ORPHAN.CFG"}) {
    const std::string path = c + copy;
    testw::write_file(path, with_dirs(testw::read_file(path), "C:\\LORD\\", "C:\\ORPHAN\\"));
  }

  {  // Without the setting, C:\LORD\ would be /LORD/, which is no
     // folder here: the night cannot begin, and says which setting is
     // missing, before it takes any lock or records the day.
    const std::string cfg = testw::read_file(c + "/ORPHAN.CFG");
    const auto r = testw::run_program(KIDSWEEP_BIN, {}, c);
    EXPECT_EQ(r.status, 1);
    const std::string says =
        "the folder C:\\LORD\\ is on drive C:, which no ORPH_DRIVE_C maps to a folder here "
        "(/LORD/ is no folder): set ORPH_DRIVE_C in the program's environment";
    EXPECT_NE(r.err.find(says + "; the night is not run"), std::string::npos) << r.err;
    EXPECT_EQ(testw::read_file(c + "/ORPHAN.CFG"), cfg);
    EXPECT_FALSE(testw::file_exists(c + "/ORPHAN.CFX"));
    // kidsetup says the same: an install writes nothing at all, and a
    // save writes the start folder's copy alone, naming the copy on the
    // drive it cannot reach with the same reason.
    const auto before = nw::tree_snapshot(c);
    const auto install = testw::run_program(KIDSETUP_BIN, {"--install"}, c);
    EXPECT_EQ(install.status, 1) << install.out << install.err;
    EXPECT_NE(install.err.find(says + "; nothing was written"), std::string::npos) << install.err;
    EXPECT_EQ(nw::tree_snapshot(c), before);
    const auto set = testw::run_program(KIDSETUP_BIN, {"--set", "sysop_name=Me"}, c);
    EXPECT_NE(set.err.find("not saved /LORD/ORPHAN.CFG: " + says), std::string::npos) << set.err;
    auto after = nw::tree_snapshot(c);
    EXPECT_NE(after["ORPHAN.CFG"], before.at("ORPHAN.CFG"));
    after["ORPHAN.CFG"] = before.at("ORPHAN.CFG");
    EXPECT_EQ(after, before) << "only the start folder's copy changes";
  }
  // That stop recorded the day: start the DOS world afresh.
  testw::temp_dir dos_root2;
  const std::string c2 = dos_root2.path + "/c";
  testw::make_dir(c2);
  ASSERT_EQ(testw::run_program(MKWORLD_BIN, {c2}, c2).status, 0);
  for (const char* copy : {"/ORPHAN.CFG", "/lord/ORPHAN.CFG", "/orphan/ORPHAN.CFG"}) {
    const std::string path = c2 + copy;
    testw::write_file(path, with_dirs(testw::read_file(path), "C:\\LORD\\", "C:\\ORPHAN\\"));
  }

  const auto n = native.run();
  ASSERT_EQ(n.status, 0) << n.err;
  testw::run_result d;
  {
    drive_c set(c2);
    d = testw::run_program(KIDSWEEP_BIN, {}, c2);
  }
  ASSERT_EQ(d.status, 0) << d.err << d.out;
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(d.out, n.out);

  // Every file of both worlds alike, but for the directories the copies of
  // ORPHAN.CFG hold.
  const auto want = nw::tree_snapshot(native.root);
  const auto got = nw::tree_snapshot(c2);
  ASSERT_EQ(keys(got), keys(want));
  for (const auto& [rel, bytes] : want) {
    if (rel.size() >= 10 && rel.substr(rel.size() - 10) == "ORPHAN.CFG")
      EXPECT_EQ(got.at(rel), with_dirs(bytes, "C:\\LORD\\", "C:\\ORPHAN\\")) << rel;
    else
      EXPECT_EQ(got.at(rel), bytes) << rel;
  }
  EXPECT_GT(got.count("orphan/ORPHAN.LOG"), 0u);
  EXPECT_EQ(got.at("orphan/ORPHAN.DAT"), nw::i16_image(77));  // the sample night's total
}

}  // namespace
