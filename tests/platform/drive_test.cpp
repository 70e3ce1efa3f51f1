// DOS drive letters standing for folders (ORPH_DRIVE_<letter>).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/drive.h"
#include "platform/path.h"

namespace {

// Sets the drives of a case for the life of the object, and takes them
// away again.
struct drives {
  drives() {
    ::setenv("ORPH_DRIVE_C", "/srv/dos/c/", 1);  // a trailing separator is dropped
    ::setenv("ORPH_DRIVE_D", "/", 1);
    ::setenv("ORPH_DRIVE_E", "", 1);  // empty: as if not set
    ::setenv("ORPH_DRIVE_F", "rel/f", 1);
  }
  ~drives() {
    for (const char* n : {"ORPH_DRIVE_C", "ORPH_DRIVE_D", "ORPH_DRIVE_E", "ORPH_DRIVE_F"}) ::unsetenv(n);
  }
};

TEST(DriveLetters, MappedDrivesStandForTheirFolders) {
  drives d;
  struct row {
    const char* dos;
    const char* native;
  } rows[] = {
      {"C:\\LORD\\PLAYER.DAT", "/srv/dos/c/LORD/PLAYER.DAT"},
      {"c:\\lord\\", "/srv/dos/c/lord/"},
      {"C:LORD\\X", "/srv/dos/c/LORD/X"},  // from the drive's top, as on DOS at its root
      {"C:", "/srv/dos/c/"},
      {"C:\\", "/srv/dos/c/"},
      {"D:\\GAMES\\", "/GAMES/"},     // a drive that stands for the root
      {"E:\\LORD\\", "/LORD/"},       // empty: dropped, as with no setting
      {"G:\\LORD\\", "/LORD/"},       // not set
      {"F:\\X", "rel/f/X"},           // a relative folder counts from the current one
      {"\\LORD\\X", "/LORD/X"},       // no drive: the root
      {"/srv/lord/", "/srv/lord/"},   // Linux paths pass through
  };
  for (const row& r : rows) EXPECT_EQ(pf::native_form(r.dos), r.native) << r.dos;
  EXPECT_EQ(pf::drive_folder('c'), "/srv/dos/c");
  EXPECT_EQ(pf::drive_folder('1'), "");
}

TEST(DriveLetters, WithoutSettingsTheDriveIsDropped) {
  EXPECT_EQ(pf::native_form("C:\\LORD\\PLAYER.DAT"), "/LORD/PLAYER.DAT");
  EXPECT_EQ(pf::native_form("C:"), "/");
}

}  // namespace
