// The folder index behind case-blind lookups and the file change watch:
// every answer after another process changed the folder must equal what a
// fresh read of the folder gives.
#include "platform/dirindex.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "tests/platform/helpers.h"

namespace {

using ptest::in_other_process;

void touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// What a fresh read of the folder gives for name: the exact spelling when
// present, else the first case-blind match in sorted order, else "".
std::string scanned(const std::string& dir, const std::string& name) {
  std::vector<std::string> m;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = d ? ::readdir(d) : nullptr) {
    const std::string n = e->d_name;
    if (n != "." && n != ".." && pf::same_name_nocase(n, name)) m.push_back(n);
  }
  if (d) ::closedir(d);
  std::sort(m.begin(), m.end());
  if (std::find(m.begin(), m.end(), name) != m.end()) return name;
  return m.empty() ? "" : m.front();
}

bool local_tmp(const std::string& dir) {
  struct statfs fs;
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0xEF53u: case 0x58465342u: case 0x9123683Eu: case 0x01021994u: case 0xF2F52010u:
      return true;
    default:
      return false;
  }
}

class DirIndex : public ::testing::Test {
 protected:
  ptest::scratch s;
  std::string dir = s.path + "/";

  void SetUp() override {
    if (!local_tmp(s.path)) GTEST_SKIP() << "no local file system for the index under /tmp";
    pf::reset_watches();
    pf::set_eager_watches(true);
  }
  void TearDown() override {
    pf::set_eager_watches(false);
    pf::reset_watches();
  }
  // The name resolve_path finds for `name` in the folder, "" when none.
  std::string found(const std::string& name, pf::name_expect e = pf::name_expect::present) {
    const std::string r = pf::resolve_path(dir + name, e);
    const std::string base = r.substr(dir.size());
    return ::access(r.c_str(), F_OK) == 0 ? base : "";
  }
  // The same for a name expected to be missing, which a live index answers
  // alone.
  std::string found_new(const std::string& name) { return found(name, pf::name_expect::absent); }
  void prime() {
    found("NO.SUCH.NAME");
    ASSERT_TRUE(pf::dir_is_indexed(dir));
  }
};

// Each case: files present, a change made by another process after the
// index was built, the name looked up and what a fresh scan finds.
TEST_F(DirIndex, ChangesByAnotherProcessAreSeenAtTheNextLookup) {
  ptest::scratch elsewhere;
  struct row {
    const char* what;
    std::vector<std::string> before;
    std::function<void(const std::string& dir, const std::string& other)> change;
    std::string lookup;
    std::string expect;
  } rows[] = {
      {"case-variant lock created", {"PLAYER.DAT"},
       [](auto& d, auto&) { touch(d + "player.dax"); }, "PLAYER.DAX", "player.dax"},
      {"file removed", {"Mail3.dat"},
       [](auto& d, auto&) { ::unlink((d + "Mail3.dat").c_str()); }, "MAIL3.DAT", ""},
      {"renamed into the folder", {},
       [](auto& d, auto& o) { touch(o + "/log"); ::rename((o + "/log").c_str(), (d + "Orphan.Log").c_str()); },
       "ORPHAN.LOG", "Orphan.Log"},
      {"renamed out of the folder", {"velmar.usr"},
       [](auto& d, auto& o) { ::rename((d + "velmar.usr").c_str(), (o + "/v").c_str()); },
       "VELMAR.USR", ""},
      {"renamed within the folder", {"take_kid.dat"},
       [](auto& d, auto&) { ::rename((d + "take_kid.dat").c_str(), (d + "Take_Kid.Dat").c_str()); },
       "TAKE_KID.DAT", "Take_Kid.Dat"},
      {"first sorted spelling removed", {"mail1.dat", "Mail1.dat", "MAIL1.Dat"},
       [](auto& d, auto&) { ::unlink((d + "MAIL1.Dat").c_str()); }, "MAIL1.DAT", "Mail1.dat"},
      {"exact spelling appears beside another", {"orphan.dat"},
       [](auto& d, auto&) { touch(d + "ORPHAN.DAT"); }, "ORPHAN.DAT", "ORPHAN.DAT"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ptest::scratch fresh;
    dir = fresh.path + "/";
    for (const auto& n : r.before) touch(dir + n);
    prime();
    found(r.lookup);  // an answer before the change, from the index
    found_new(r.lookup);
    in_other_process([&] { r.change(dir, elsewhere.path); });
    EXPECT_EQ(found_new(r.lookup), r.expect);
    EXPECT_EQ(found(r.lookup), r.expect);
    EXPECT_EQ(found(r.lookup), scanned(dir, r.lookup));
    EXPECT_TRUE(pf::dir_is_indexed(dir));
    // find-first answers from the same index.
    EXPECT_EQ(pf::find_first(dir + r.lookup), !r.expect.empty());
  }
}

// A small and a large folder: the index answers as a scan does for names
// present in another case, absent names, and a name created by another
// process after the index was built. In the large folder more changes are
// made at once than the notification queue holds, so the index is read
// afresh and must still be right.
TEST_F(DirIndex, SmallAndLargeFoldersAnswerAsAScanDoes) {
  for (int size : {33, 40000}) {
    SCOPED_TRACE(size);
    ptest::scratch fresh;
    dir = fresh.path + "/";
    for (int i = 0; i < size; ++i) touch(dir + "mail" + std::to_string(i) + ".dat");
    prime();
    for (const std::string& n :
         {std::string("MAIL0.DAT"), "MAIL" + std::to_string(size - 1) + ".DAT",
          "MAIL" + std::to_string(size) + ".DAT", std::string("mail7.dat")}) {
      EXPECT_EQ(found(n), scanned(dir, n)) << n;
      EXPECT_EQ(found_new(n), scanned(dir, n)) << n;
    }

    const int more = size > 1000 ? 20000 : 3;
    in_other_process([&] {
      for (int i = 0; i < more; ++i) touch(dir + "Mail" + std::to_string(size + i) + ".Dat");
      ::unlink((dir + "mail1.dat").c_str());
    });
    for (const std::string& n :
         {"MAIL" + std::to_string(size) + ".DAT", "MAIL" + std::to_string(size + more - 1) + ".DAT",
          std::string("MAIL1.DAT"), std::string("MAIL2.DAT")}) {
      EXPECT_EQ(found_new(n), scanned(dir, n)) << n;
      EXPECT_EQ(found(n), scanned(dir, n)) << n;
    }
  }
}

// A folder removed and made anew under the same name is indexed afresh.
TEST_F(DirIndex, FolderReplacedUnderTheSameName) {
  const std::string sub = s / "lord";
  s.dir("lord");
  touch(sub + "/PLAYER.DAT");
  dir = sub + "/";
  prime();
  EXPECT_EQ(found("player.dat"), "PLAYER.DAT");
  EXPECT_EQ(found_new("player.dat"), "PLAYER.DAT");
  in_other_process([&] {
    ::unlink((sub + "/PLAYER.DAT").c_str());
    ::rmdir(sub.c_str());
    ::mkdir(sub.c_str(), 0755);
    touch(sub + "/Player.Dat");
  });
  EXPECT_EQ(found_new("PLAYER.DAT"), "Player.Dat");
  EXPECT_EQ(found("PLAYER.DAT"), "Player.Dat");
  EXPECT_TRUE(pf::dir_is_indexed(dir));
}

// The change watch: writes, truncation, a rename over the file and its
// removal by another process are changes; reading it and touching other
// files in its folder are not. Once the watched file is gone (replaced or
// removed) the watch keeps answering "changed" until it is armed anew.
TEST_F(DirIndex, ChangeWatchSeesWritesReplacementsAndRemoval) {
  const std::string file = s / "VELMAR.USR";
  struct row {
    const char* what;
    std::function<void()> act;
    bool changed;
    bool gone;
  } rows[] = {
      {"read only", [&] { ptest::slurp(file); }, false, false},
      {"another file in the folder",
       [&] { touch(s / "VELMAR.USX"); ::unlink((s / "VELMAR.USX").c_str()); }, false, false},
      {"written in place", [&] {
         const int fd = ::open(file.c_str(), O_WRONLY);
         if (::pwrite(fd, "z", 1, 3) != 1) ::_exit(1);
         ::close(fd);
       }, true, false},
      {"truncated", [&] { if (::truncate(file.c_str(), 2) != 0) ::_exit(1); }, true, false},
      {"renamed over", [&] { touch(s / "new"); ::rename((s / "new").c_str(), file.c_str()); }, true,
       true},
      {"removed", [&] { ::unlink(file.c_str()); }, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    s.file("VELMAR.USR", "0123456789");
    pf::change_watch w;
    ASSERT_TRUE(w.arm(file));
    EXPECT_FALSE(w.changed());
    in_other_process(r.act);
    EXPECT_EQ(w.changed(), r.changed);
    w.clear();
    EXPECT_EQ(w.changed(), r.gone);
  }
  pf::change_watch none;
  EXPECT_TRUE(none.changed());  // an unarmed watch never vouches for a file
}

// Without eager watches a folder is read afresh at each lookup until that
// has cost more than a watch; the answers are the same before and after.
// Once one folder is watched, the next is indexed at its first lookup.
TEST_F(DirIndex, FolderIsIndexedOnceReadingItHasCostEnough) {
  pf::set_eager_watches(false);
  for (int i = 0; i < 40; ++i) touch(dir + "mail" + std::to_string(i) + ".dat");
  int lookups = 0;
  while (!pf::dir_is_indexed(dir) && lookups < 100000) {
    EXPECT_EQ(found("MAIL7.DAT"), "mail7.dat");
    EXPECT_EQ(found("MAIL40.DAT"), "");
    // A name expected to be missing takes the usual way while there is
    // no index, with the same answer.
    EXPECT_EQ(found_new("MAIL8.DAT"), "mail8.dat");
    lookups += 3;
  }
  EXPECT_GT(lookups, 20);
  EXPECT_TRUE(pf::dir_is_indexed(dir));
  in_other_process([&] { touch(dir + "Mail40.Dat"); });
  EXPECT_EQ(found("MAIL40.DAT"), "Mail40.Dat");

  ptest::scratch other;
  dir = other.path + "/";
  EXPECT_EQ(found("X"), "");
  EXPECT_TRUE(pf::dir_is_indexed(dir));
}

}  // namespace
