// File names composed from a stored directory: the separator a directory
// lacks is put in, in the style the directory is written in.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "data/config.h"

namespace {

TEST(DirFile, ComposesWithOneSeparatorInTheDirectorysStyle) {
  struct row {
    const char* dir;
    const char* stored;  // with_trailing_separator
    const char* file;    // dir_file(dir, "PLAYER.DAT")
  } rows[] = {
      {"C:\\LORD\\", "C:\\LORD\\", "C:\\LORD\\PLAYER.DAT"},
      {"C:\\LORD", "C:\\LORD\\", "C:\\LORD\\PLAYER.DAT"},
      {"C:", "C:\\", "C:\\PLAYER.DAT"},            // a drive alone
      {"d:/srv/lord", "d:/srv/lord\\", "d:/srv/lord\\PLAYER.DAT"},
      {"\\SRV\\LORD", "\\SRV\\LORD\\", "\\SRV\\LORD\\PLAYER.DAT"},
      {"/srv/lord", "/srv/lord/", "/srv/lord/PLAYER.DAT"},
      {"/srv/lord/", "/srv/lord/", "/srv/lord/PLAYER.DAT"},
      {"/srv/lord\\", "/srv/lord\\", "/srv/lord\\PLAYER.DAT"},  // ends in either: kept
      {"LORD", "LORD/", "LORD/PLAYER.DAT"},
      {"1:X", "1:X/", "1:X/PLAYER.DAT"},            // no drive letter
      {"", "", "PLAYER.DAT"},                       // the current directory
  };
  for (const row& r : rows) {
    EXPECT_EQ(orph::with_trailing_separator(r.dir), r.stored) << r.dir;
    EXPECT_EQ(orph::dir_file(r.dir, "PLAYER.DAT"), r.file) << r.dir;
  }
  // A field of 80 characters: the composed name holds it whole.
  orph::cfg_text f{};
  orph::set_text(f, std::string(80, 'D'));
  EXPECT_EQ(orph::dir_file(f, "ORPHAN.CFG"), std::string(80, 'D') + "/ORPHAN.CFG");
}

// The names composed from a field follow the field: more fields than are
// kept, taken in turn, and a field changed in place (kidsetup's edits).
TEST(DirFile, FollowsFieldsThatChange) {
  std::array<orph::cfg_text, 6> fields{};
  for (size_t i = 0; i < fields.size(); ++i) orph::set_text(fields[i], "/d" + std::to_string(i));
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < fields.size(); ++i)
      EXPECT_EQ(orph::dir_file(fields[i], "X"), "/d" + std::to_string(i) + "/X");
  orph::set_text(fields[0], "C:\\NEW");
  EXPECT_EQ(orph::dir_file(fields[0], "X"), "C:\\NEW\\X");
  orph::set_text(fields[0], "/d0");
  EXPECT_EQ(orph::dir_file(fields[0], "X"), "/d0/X");
}

}  // namespace
