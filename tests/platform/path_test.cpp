// DOS names: the pure helpers, the case-blind lookup on disk and find-first.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/resolve.h"
#include "platform/test_hooks.h"
#include "tests/platform/helpers.h"

namespace {

TEST(NativeForm, Table) {
  struct row {
    const char* dos;
    const char* native;
  } rows[] = {
      {"C:\\LORD\\PLAYER.DAT", "/LORD/PLAYER.DAT"},
      {"C:LORD\\X", "/LORD/X"},
      {"d:\\", "/"},
      {"C:", "/"},
      {"LORD\\MAIL3.DAT", "LORD/MAIL3.DAT"},
      {"\\ORPHAN\\", "/ORPHAN/"},
      {"/srv/lord/PLAYER.DAT", "/srv/lord/PLAYER.DAT"},
      {"ORPHAN.CFG", "ORPHAN.CFG"},
      {"1:\\X", "1:/X"},  // not a drive letter
      {"", ""},
  };
  for (const row& r : rows) EXPECT_EQ(pf::native_form(r.dos), r.native) << r.dos;
}

TEST(NameHelpers, CaseBlindEquality) {
  EXPECT_TRUE(pf::same_name_nocase("PLAYER.DAT", "player.dat"));
  EXPECT_TRUE(pf::same_name_nocase("", ""));
  EXPECT_FALSE(pf::same_name_nocase("PLAYER.DAT", "PLAYER.DA"));
  EXPECT_FALSE(pf::same_name_nocase("\xC9", "\xE9"));  // only ASCII letters fold
  EXPECT_FALSE(pf::same_name_nocase("[", "{"));        // '[' + 32 is '{', not a letter
}

TEST(WildMatch, Table) {
  struct row {
    const char* pattern;
    const char* name;
    bool match;
  } rows[] = {
      {"PLAYER.DAX", "player.dax", true},
      {"*", "anything", true},
      {"*", "", true},
      {"*.DAT", "MAIL12.DAT", true},
      {"*.DAT", "MAIL12.DAX", false},
      {"MAIL*.DAT", "MAIL.DAT", true},
      {"MAIL?.DAT", "mail7.dat", true},
      {"MAIL?.DAT", "MAIL12.DAT", false},
      {"MAIL?.DAT", "MAIL.DAT", false},
      {"*A*B", "xxAyyAzzB", true},
      {"*A*B", "xxAyyBzz", false},
      {"?", "", false},
      {"ORPHAN.LOG", "ORPHAN.LOGX", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(pf::wild_match(r.pattern, r.name), r.match) << r.pattern << " vs " << r.name;
}

TEST(SplitPath, DirectoryAndBase) {
  std::string d, b;
  pf::split_path("/srv/lord/PLAYER.DAT", d, b);
  EXPECT_EQ(d, "/srv/lord/");
  EXPECT_EQ(b, "PLAYER.DAT");
  pf::split_path("PLAYER.DAT", d, b);
  EXPECT_EQ(d, "");
  EXPECT_EQ(b, "PLAYER.DAT");
  pf::split_path("/srv/", d, b);
  EXPECT_EQ(d, "/srv/");
  EXPECT_EQ(b, "");
}

// The folder a lock or a created file lies in, as the signal-safe code
// needs it: a fixed buffer, refused rather than cut when it is too small.
TEST(FolderOf, FolderOfANativePath) {
  struct {
    const char* path;
    size_t cap;
    bool fits;
    const char* dir;
  } const cases[] = {
      {"/srv/lord/PLAYER.DAX", 64, true, "/srv/lord"},
      {"PLAYER.DAX", 64, true, "."},
      {"/PLAYER.DAX", 64, true, "/"},
      {"lord/PLAYER.DAX", 64, true, "lord"},
      {"/srv/lord/PLAYER.DAX", 10, true, "/srv/lord"},  // 9 bytes and the NUL
      {"/srv/lord/PLAYER.DAX", 9, false, ""},
      {"PLAYER.DAX", 1, false, ""},
  };
  for (const auto& c : cases) {
    char dir[64] = {};
    EXPECT_EQ(pf::folder_of(c.path, dir, c.cap), c.fits) << c.path << " in " << c.cap;
    if (c.fits) {
      EXPECT_STREQ(dir, c.dir) << c.path;
    }
  }
}

// A tree with lower-case names, a directory holding both "Foo" and "FOO",
// and one holding only "Bar" and "bAR".
struct PathTree : ::testing::Test {
  ptest::scratch s;
  void SetUp() override {
    s.dir("lord/sub");
    s.file("lord/player.dat", "p");
    s.file("lord/sub/mail1.dat");
    s.dir("twins");
    s.file("twins/Foo");
    s.file("twins/FOO");
    s.dir("pair");
    s.file("pair/bAR");
    s.file("pair/Bar");
  }
};

TEST_F(PathTree, ResolvePathFindsEveryComponentCaseBlind) {
  const std::string root = s.path;
  struct row {
    std::string dos;
    std::string want;
    bool found;  // every component has an entry
  } rows[] = {
      {root + "\\LORD\\PLAYER.DAT", root + "/lord/player.dat", true},
      {root + "/LORD/SUB/MAIL1.DAT", root + "/lord/sub/mail1.dat", true},
      {root + "/lord/player.dat", root + "/lord/player.dat", true},
      // exact spelling wins among several case-blind matches
      {root + "/TWINS/FOO", root + "/twins/FOO", true},
      {root + "/TWINS/Foo", root + "/twins/Foo", true},
      // otherwise the first in sorted order ("Bar" < "bAR")
      {root + "/PAIR/BAR", root + "/pair/Bar", true},
      // a missing last component keeps its spelling
      {root + "\\LORD\\NEW.DAT", root + "/lord/NEW.DAT", false},
      {root + "/lord/NEW.DAT", root + "/lord/NEW.DAT", false},
      // a missing directory: it and everything after keep their spelling
      {root + "/LORD/NODIR/SUB/X.DAT", root + "/lord/NODIR/SUB/X.DAT", false},
      {root + "/LORD/", root + "/lord/", true},
  };
  for (const row& r : rows) EXPECT_EQ(pf::resolve_path(r.dos), r.want) << r.dos;
}

// A folder named with its closing separator is found in its parent's
// listing alone, as a file is: the folders above are never read.
TEST_F(PathTree, ResolvingAFolderReadsOnlyItsParent) {
  pf::reset_watches();
  const std::string top = s.path.substr(0, s.path.rfind('/') + 1);
  EXPECT_EQ(pf::resolve_path(s.path + "/LORD/"), s.path + "/lord/");
  EXPECT_EQ(pf::resolve_path(s.path + "/LORD//"), s.path + "/lord//");
  EXPECT_EQ(pf::resolve_path(s.path + "/NODIR/"), s.path + "/NODIR/");
  EXPECT_NE(pf::how_kept(s.path + "/"), pf::folder_kept::not_kept);
  EXPECT_EQ(pf::how_kept(top), pf::folder_kept::not_kept);
  EXPECT_EQ(pf::how_kept("/"), pf::folder_kept::not_kept);
  pf::reset_watches();
}

TEST_F(PathTree, ResolvePathRelativeToCurrentDirectory) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(s.path.c_str()), 0);
  std::string got = pf::resolve_path("LORD\\SUB\\MAIL1.DAT");
  std::string missing = pf::resolve_path("LORD\\ORPHAN.CFG");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(got, "lord/sub/mail1.dat");
  EXPECT_EQ(missing, "lord/ORPHAN.CFG");
}

TEST_F(PathTree, FindFirstMatchesRegularFilesOnly) {
  s.file("lord/.hidden");
  s.dir("lord/MAIL9.DAT");  // a directory with a file's name
  const std::string L = s.path + "/LORD/";
  struct row {
    std::string pattern;
    bool found;
  } rows[] = {
      {L + "PLAYER.DAT", true},     // case-blind plain name
      {s.path + "/lord/player.dat", true},
      {L + "PLAYER.DAX", false},    // absent
      {L + "SUB", false},           // a directory
      {L + "MAIL9.DAT", false},     // a directory, even with a file-like name
      {L + "SUB\\MAIL?.DAT", true}, // wildcard, directory part case-blind
      {L + "SUB\\*.DAX", false},
      {L + "*.DAT", true},
      {L + ".HIDDEN", true},        // a dot file counts as a hidden file
      {L + "NODIR\\*", false},
      {L, false},                   // no name at all
  };
  for (const row& r : rows) EXPECT_EQ(pf::find_first(r.pattern), r.found) << r.pattern;

  // A wildcard over a directory holding nothing but a directory.
  s.dir("only/inner");
  EXPECT_FALSE(pf::find_first(s.path + "/ONLY/*"));
}

}  // namespace
