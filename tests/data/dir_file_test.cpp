// File names composed from a stored directory: the separator a directory
// lacks is put in, in the style the directory is written in.
#include <gtest/gtest.h>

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
  // The same through a configuration field, changed in place between the
  // names, the rows twice over (more folders than a run keeps) and each
  // row's field read twice: a field always gives its text of the moment.
  orph::cfg_text field{};
  for (int pass = 0; pass < 2; ++pass)
    for (const row& r : rows) {
      orph::set_text(field, r.dir);
      EXPECT_EQ(orph::dir_file(field, "PLAYER.DAT"), r.file) << r.dir;
      EXPECT_EQ(orph::dir_file(field, "MAIL7.DAT"), std::string(r.stored) + "MAIL7.DAT") << r.dir;
    }
  // A field of 80 characters: the composed name holds it whole.
  orph::cfg_text f{};
  orph::set_text(f, std::string(80, 'D'));
  EXPECT_EQ(orph::dir_file(f, "ORPHAN.CFG"), std::string(80, 'D') + "/ORPHAN.CFG");
}

}  // namespace
