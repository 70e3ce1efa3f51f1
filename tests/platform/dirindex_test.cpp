// The folder index behind case-blind lookups and the file change watch:
// every answer after another process changed the folder must equal what a
// fresh read of the folder gives.
#include "platform/dirindex.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/resolve.h"
#include "platform/test_hooks.h"
#include "tests/platform/helpers.h"
#include "tests/support/fuse_mount.h"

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

// The three ways a folder is known, each run over the same cases:
//   watched  a local folder, kept by inotify;
//   stamped  the same folder kept by its change stamp (as if no change
//            notifications could be had);
//   fuse     a folder on a bindfs mount, changed by the other process
//            through the folder underneath: a change no notification tells;
//   overlay  a folder on an overlay mount, changed through the overlay
//            (its layers may not be changed beneath it): watched.
enum class kind { watched, stamped, fuse, overlay };

std::string kind_name(const ::testing::TestParamInfo<kind>& i) {
  switch (i.param) {
    case kind::watched: return "watched";
    case kind::stamped: return "stamped";
    case kind::fuse: return "fuse";
    case kind::overlay: return "overlay";
  }
  return "?";
}

class DirIndex : public ::testing::TestWithParam<kind> {
 protected:
  ptest::scratch s;
  std::unique_ptr<ftest::fuse_mount> fuse;
  std::string overlay_at;  // the overlay mount, when there is one
  std::string dir;    // where the lookups are made
  std::string other;  // where the other process makes its changes: the same folder
  int fresh_count = 0;

  bool watched() const { return GetParam() == kind::watched || GetParam() == kind::overlay; }

  void SetUp() override {
    pf::reset_watches(GetParam() == kind::stamped);
    if (GetParam() == kind::overlay) {
      for (const char* d : {"lower", "upper", "work", "ov"}) s.dir(d);
      const std::string opts = "lowerdir=" + s / "lower" + ",upperdir=" + s / "upper" + ",workdir=" + s / "work";
      if (::geteuid() != 0 || ::mount("overlay", (s / "ov").c_str(), "overlay", 0, opts.c_str()) != 0)
        GTEST_SKIP() << "no overlay mount: " << (::geteuid() != 0 ? "needs root" : std::strerror(errno));
      overlay_at = s / "ov";
    } else if (GetParam() == kind::fuse) {
      fuse = std::make_unique<ftest::fuse_mount>(s.path);
      if (!fuse->ok) GTEST_SKIP() << "no FUSE mount: " << fuse->why_not;
    } else if (!local_tmp(s.path)) {
      GTEST_SKIP() << "no local file system under /tmp";
    }
    // A stamp is trusted at once; wait_tick() makes sure the change the
    // test makes falls in a later tick of the file system's clock.
    if (!watched()) pf::set_settle_time_ns(0);
    fresh();
  }
  void TearDown() override {
    pf::set_settle_time_ns(-1);
    pf::reset_watches();
    if (!overlay_at.empty()) ::umount2(overlay_at.c_str(), MNT_DETACH);
  }
  // A new empty folder for a case.
  void fresh() {
    const std::string name = "f" + std::to_string(fresh_count++);
    if (!overlay_at.empty()) {
      ::mkdir((overlay_at + "/" + name).c_str(), 0755);
      dir = other = overlay_at + "/" + name + "/";
    } else if (fuse) {
      ::mkdir((fuse->under + "/" + name).c_str(), 0755);
      dir = fuse->mnt + "/" + name + "/";
      other = fuse->under + "/" + name + "/";
    } else {
      s.dir(name);
      dir = other = s.path + "/" + name + "/";
    }
  }
  // The name resolve_path finds for `name` in the folder, "" when none.
  std::string found(const std::string& name) {
    const std::string r = pf::resolve_path(dir + name);
    const std::string base = r.substr(dir.size());
    return ::access(r.c_str(), F_OK) == 0 ? base : "";
  }
  void prime() {
    found("NO.SUCH.NAME");
    ASSERT_EQ(pf::how_kept(dir), watched() ? pf::folder_kept::watched : pf::folder_kept::stamped);
    wait_tick();
  }
  // Until the file system's clock has moved past the folder's stamp: a
  // file made beside it now gets a later time. (With a stamp trusted at
  // once, a change in the same tick could go unseen; the two-second
  // settling time of the program is there for that.)
  void wait_tick(const std::string& stamped = {}) {
    if (watched()) return;
    struct stat d;
    ASSERT_EQ(::stat(stamped.empty() ? other.c_str() : stamped.c_str(), &d), 0);
    const std::string probe = s.path + "/tick";
    for (int i = 0; i < 10000000; ++i) {
      touch(probe);
      struct stat p;
      ASSERT_EQ(::stat(probe.c_str(), &p), 0);
      ::unlink(probe.c_str());
      if (p.st_mtim.tv_sec > d.st_mtim.tv_sec ||
          (p.st_mtim.tv_sec == d.st_mtim.tv_sec && p.st_mtim.tv_nsec > d.st_mtim.tv_nsec))
        return;
    }
    FAIL() << "the file system's clock did not move";
  }
};

INSTANTIATE_TEST_SUITE_P(Kinds, DirIndex,
                         ::testing::Values(kind::watched, kind::stamped, kind::fuse, kind::overlay),
                         kind_name);

// Each case: files present, a change made by another process after the
// listing was kept, the name looked up and what a fresh read finds.
TEST_P(DirIndex, ChangesByAnotherProcessAreSeenAtTheNextLookup) {
  // A folder elsewhere on the same file system, for renames in and out.
  ptest::scratch scratch_elsewhere;
  std::string elsewhere = scratch_elsewhere.path;
  if (!overlay_at.empty()) {
    elsewhere = overlay_at + "/elsewhere";
    ::mkdir(elsewhere.c_str(), 0755);
  }
  struct row {
    const char* what;
    std::vector<std::string> before;
    std::function<void(const std::string& dir, const std::string& other)> change;
    std::string lookup;
    std::string expect;
  } rows[] = {
      {"case-variant lock created", {"PLAYER.DAT"},
       [](auto& d, auto&) { touch(d + "player.dax"); }, "PLAYER.DAX", "player.dax"},
      {"lower-case mail created", {"MAIL4.DAT"},
       [](auto& d, auto&) { touch(d + "mail5.dat"); }, "MAIL5.DAT", "mail5.dat"},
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
    fresh();
    for (const auto& n : r.before) touch(other + n);
    prime();
    found(r.lookup);  // an answer before the change, from the kept listing
    in_other_process([&] { r.change(other, elsewhere); });
    EXPECT_EQ(found(r.lookup), r.expect);
    EXPECT_EQ(found(r.lookup), scanned(other, r.lookup));
    EXPECT_NE(pf::how_kept(dir), pf::folder_kept::not_kept);
    // find-first answers from the same listing.
    EXPECT_EQ(pf::find_first(dir + r.lookup), !r.expect.empty());
  }
}

// A small and a large folder: the kept listing answers as a fresh read does
// for names present in another case, absent names, and names created by
// another process afterwards. In the large folder more changes are made at
// once than the notification queue holds, so a watched listing is read
// afresh and must still be right.
TEST_P(DirIndex, SmallAndLargeFoldersAnswerAsAFreshReadDoes) {
  for (int size : {33, 40000}) {
    SCOPED_TRACE(size);
    fresh();
    for (int i = 0; i < size; ++i) touch(other + "mail" + std::to_string(i) + ".dat");
    prime();
    for (const std::string& n :
         {std::string("MAIL0.DAT"), "MAIL" + std::to_string(size - 1) + ".DAT",
          "MAIL" + std::to_string(size) + ".DAT", std::string("mail7.dat")})
      EXPECT_EQ(found(n), scanned(other, n)) << n;
    const int more = size > 1000 ? 20000 : 3;
    in_other_process([&] {
      for (int i = 0; i < more; ++i) touch(other + "Mail" + std::to_string(size + i) + ".Dat");
      ::unlink((other + "mail1.dat").c_str());
    });
    for (const std::string& n :
         {"MAIL" + std::to_string(size) + ".DAT", "MAIL" + std::to_string(size + more - 1) + ".DAT",
          std::string("MAIL1.DAT"), std::string("MAIL2.DAT")})
      EXPECT_EQ(found(n), scanned(other, n)) << n;
  }
}

// A folder removed and made anew under the same name is read afresh.
TEST_P(DirIndex, FolderReplacedUnderTheSameName) {
  touch(other + "PLAYER.DAT");
  prime();
  EXPECT_EQ(found("player.dat"), "PLAYER.DAT");
  const std::string o = other.substr(0, other.size() - 1);
  in_other_process([&] {
    ::unlink((o + "/PLAYER.DAT").c_str());
    ::rmdir(o.c_str());
    ::mkdir(o.c_str(), 0755);
    touch(o + "/Player.Dat");
  });
  EXPECT_EQ(found("PLAYER.DAT"), "Player.Dat");
  EXPECT_NE(pf::how_kept(dir), pf::folder_kept::not_kept);
}

// With the program's own settling time, a stamp taken just now is not
// trusted: a change made right after the listing was read, perhaps in the
// same tick of the file system's clock, is seen all the same.
// So is every later one while it is young (a look then reads the folder
// without asking for its stamp): each change is seen at the next look, the
// folder's removal and a new folder under its name included.
TEST_P(DirIndex, AYoungStampIsNotTrusted) {
  pf::set_settle_time_ns(-1);
  touch(other + "MAIL1.DAT");
  EXPECT_EQ(found("MAIL2.DAT"), "");
  const std::string o = other.substr(0, other.size() - 1);
  struct row {
    const char* what;
    std::function<void()> change;
    std::string lookup, expect;
  } rows[] = {
      {"lower-case mail made", [&] { touch(other + "mail2.dat"); }, "MAIL2.DAT", "mail2.dat"},
      {"lock in mixed case made", [&] { touch(other + "Player.Dax"); }, "PLAYER.DAX", "Player.Dax"},
      {"file removed", [&] { ::unlink((other + "mail2.dat").c_str()); }, "MAIL2.DAT", ""},
      {"folder made anew", [&] {
         for (const char* n : {"MAIL1.DAT", "Player.Dax"}) ::unlink((other + n).c_str());
         ::rmdir(o.c_str());
         ::mkdir(o.c_str(), 0755);
         touch(other + "mail9.DAT");
       }, "MAIL9.DAT", "mail9.DAT"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    in_other_process(r.change);
    EXPECT_EQ(found(r.lookup), r.expect);
    EXPECT_EQ(found(r.lookup), scanned(other, r.lookup));
  }
  in_other_process([&] {
    ::unlink((other + "mail9.DAT").c_str());
    ::rmdir(o.c_str());
  });
  EXPECT_FALSE(pf::folder_matches(dir, "MAIL9.DAT").has_value());
}

// The change watch: writes, truncation, a rename over the file and its
// removal by another process are changes; reading it and touching other
// files in its folder are not. Once the watched file is gone (replaced or
// removed) the watch keeps answering "changed" until it is armed anew.
TEST_P(DirIndex, ChangeWatchSeesWritesReplacementsAndRemoval) {
  const std::string file = dir + "VELMAR.USR";
  const std::string ofile = other + "VELMAR.USR";
  struct row {
    const char* what;
    std::function<void()> act;
    bool changed;
    bool gone;
  } rows[] = {
      {"read only", [&] { ptest::slurp(ofile); }, false, false},
      {"another file in the folder",
       [&] { touch(other + "VELMAR.USX"); ::unlink((other + "VELMAR.USX").c_str()); }, false, false},
      {"written in place", [&] {
         const int fd = ::open(ofile.c_str(), O_WRONLY);
         if (::pwrite(fd, "z", 1, 3) != 1) ::_exit(1);
         ::close(fd);
       }, true, false},
      {"truncated", [&] { if (::truncate(ofile.c_str(), 2) != 0) ::_exit(1); }, true, false},
      {"renamed over", [&] { touch(other + "new"); ::rename((other + "new").c_str(), ofile.c_str()); },
       true, true},
      {"removed", [&] { ::unlink(ofile.c_str()); }, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    {
      FILE* f = ::fopen(ofile.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ::fputs("0123456789", f);
      ::fclose(f);
    }
    wait_tick(ofile);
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

// Watched where every change is notified, kept by the stamp elsewhere: the
// first lookup of a folder decides, and the answer is the same.
TEST_P(DirIndex, FolderIsKeptFromItsFirstLookup) {
  for (int i = 0; i < 40; ++i) touch(other + "mail" + std::to_string(i) + ".dat");
  EXPECT_EQ(pf::how_kept(dir), pf::folder_kept::not_kept);
  EXPECT_EQ(found("MAIL7.DAT"), "mail7.dat");
  EXPECT_EQ(pf::how_kept(dir), watched() ? pf::folder_kept::watched : pf::folder_kept::stamped);
  EXPECT_EQ(found("MAIL40.DAT"), "");
  wait_tick();
  in_other_process([&] { touch(other + "Mail40.Dat"); });
  EXPECT_EQ(found("MAIL40.DAT"), "Mail40.Dat");
}

}  // namespace

namespace {

// The watches this process has in the kernel: the "inotify wd:" lines of
// the fdinfo of its notification descriptors.
int kernel_watches() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (const dirent* e = d ? ::readdir(d) : nullptr) {
    char target[256] = {};
    const std::string fd = std::string("/proc/self/fd/") + e->d_name;
    if (::readlink(fd.c_str(), target, sizeof target - 1) <= 0) continue;
    if (std::string(target) != "anon_inode:inotify") continue;
    const std::string info = ptest::slurp(std::string("/proc/self/fdinfo/") + e->d_name);
    for (size_t at = info.find("inotify wd:"); at != std::string::npos;
         at = info.find("inotify wd:", at + 1))
      ++n;
  }
  if (d) ::closedir(d);
  return n;
}

}  // namespace

// Once the last look is done the watches go from the kernel; a look made
// afterwards still answers as a fresh read does, and a change watch armed
// before no longer vouches for its file.
TEST_P(DirIndex, EndingTheWatchesLeavesNoneAndLooksStillAnswer) {
  touch(other + "PLAYER.DAT");
  prime();
  pf::change_watch w;
  ASSERT_TRUE(w.arm(dir + "PLAYER.DAT"));
  EXPECT_GE(kernel_watches(), watched() ? 2 : 0);
  pf::end_watches();
  EXPECT_EQ(kernel_watches(), 0);
  EXPECT_EQ(pf::how_kept(dir), pf::folder_kept::not_kept);
  EXPECT_TRUE(w.changed());
  in_other_process([&] { touch(other + "mail3.dat"); });
  EXPECT_EQ(found("MAIL3.DAT"), "mail3.dat");
  EXPECT_EQ(pf::how_kept(dir), watched() ? pf::folder_kept::watched : pf::folder_kept::stamped);
}
