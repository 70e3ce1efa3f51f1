// Files in folders that another account may write: what an open, a
// delete, a replacement and a lock's release do with a link, a FIFO or a
// hard link planted where a file should be, and a held folder that is
// swapped for a link while it is used.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/account.h"
#include "platform/file.h"
#include "platform/held.h"
#include "platform/hold.h"
#include "platform/lockfs.h"
#include "platform/oserror.h"
#include "platform/replace.h"
#include "platform/sysio.h"
#include "tests/platform/helpers.h"

namespace {

using pf::open_mode;

// What is planted at the name a program opens.
enum class plant { symlink, fifo, hard_link, directory };

void plant_at(const std::string& at, plant p, const std::string& target) {
  switch (p) {
    case plant::symlink: ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0); break;
    case plant::fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); break;
    case plant::hard_link: ASSERT_EQ(::link(target.c_str(), at.c_str()), 0); break;
    case plant::directory: ASSERT_EQ(::mkdir(at.c_str(), 0755), 0); break;
  }
}

// Every open mode against every plant: refused with the reason, at once
// (a FIFO never waits for a writer or a reader), and the file a link leads
// to keeps its bytes. A hard link is read, but never written; a directory
// refuses as a directory.
TEST(PlantedNames, EveryOpenRefusesWhatIsNoPlainFileOfItsOwn) {
  struct tc {
    plant p;
    open_mode mode;
    int err;  // 0: opened
  };
  const tc cases[] = {
      {plant::symlink, open_mode::read, pf::err_symlink},
      {plant::symlink, open_mode::write, pf::err_symlink},
      {plant::symlink, open_mode::read_write, pf::err_symlink},
      {plant::symlink, open_mode::create_rw, pf::err_symlink},
      {plant::symlink, open_mode::create_new, EEXIST},
      {plant::symlink, open_mode::append, pf::err_symlink},
      {plant::symlink, open_mode::read_append, pf::err_symlink},
      {plant::fifo, open_mode::read, pf::err_not_regular},
      {plant::fifo, open_mode::write, pf::err_not_regular},
      {plant::fifo, open_mode::read_write, pf::err_not_regular},
      {plant::fifo, open_mode::create_rw, pf::err_not_regular},
      {plant::fifo, open_mode::read_append, pf::err_not_regular},
      {plant::hard_link, open_mode::read, 0},
      {plant::hard_link, open_mode::write, pf::err_links},
      {plant::hard_link, open_mode::read_write, pf::err_links},
      {plant::hard_link, open_mode::create_rw, pf::err_links},
      {plant::hard_link, open_mode::read_append, pf::err_links},
      {plant::directory, open_mode::read, EISDIR},
      {plant::directory, open_mode::read_write, EISDIR},
  };
  for (const bool held : {false, true}) {
    for (const tc& c : cases) {
      SCOPED_TRACE(std::string(held ? "held folder, " : "") + "plant " +
                   std::to_string(static_cast<int>(c.p)) + " mode " +
                   std::to_string(static_cast<int>(c.mode)));
      ptest::scratch s;
      s.dir("w");
      s.file("target", "the target's bytes");
      if (held) {
        pf::held_folder h;
        ASSERT_EQ(pf::hold_folder(s / "w/", h), 0);
      }
      plant_at(s / "w/PLAYER.DAT", c.p, s / "target");
      errno = 0;
      const auto f = pf::open_file(s / "w/PLAYER.DAT", c.mode);
      EXPECT_EQ(f.has_value(), c.err == 0);
      if (c.err != 0) {
        EXPECT_EQ(errno, c.err) << pf::error_text(errno);
      }
      EXPECT_EQ(ptest::slurp(s / "target"), "the target's bytes");
      struct stat st;
      ASSERT_EQ(::lstat((s / "target").c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, c.p == plant::hard_link ? 2u : 1u);
      pf::release_held_folders();
    }
  }
}

// A delete and a replacement leave a planted name alone: neither the link
// nor what it leads to changes.
TEST(PlantedNames, DeleteAndReplaceLeaveAPlantAsItIs) {
  for (const plant p : {plant::symlink, plant::fifo, plant::hard_link}) {
    SCOPED_TRACE(static_cast<int>(p));
    ptest::scratch s;
    s.file("target", "kept");
    plant_at(s / "TAKE_KID.DAT", p, s / "target");
    if (p != plant::hard_link) {
      errno = 0;
      EXPECT_FALSE(pf::remove_file(s / "TAKE_KID.DAT"));
      EXPECT_EQ(errno, p == plant::symlink ? pf::err_symlink : pf::err_not_regular);
    }
    plant_at(s / "ORPHAN.CFG", p, s / "target");
    const int err = pf::replace_through_temp(s / "ORPHAN.CFG", s / "ORPHAN.$$$", "new bytes");
    EXPECT_EQ(err, p == plant::symlink ? pf::err_symlink : p == plant::fifo ? pf::err_not_regular
                                                                           : pf::err_links);
    EXPECT_EQ(ptest::slurp(s / "target"), "kept");
    struct stat st;
    EXPECT_EQ(::lstat((s / "ORPHAN.CFG").c_str(), &st), 0) << "the plant stays";
    // The temporary went again, whatever its name was.
    for (const auto& e : std::filesystem::directory_iterator(s.path))
      EXPECT_EQ(e.path().filename().string().find("ORPHAN.$$$"), std::string::npos) << e.path();
  }
}

// Two temporaries of the same name get names no other program can know
// before: the name, a dot and 16 hex digits.
TEST(PlantedNames, TemporariesHaveUnforeseeableNames) {
  ptest::scratch s;
  const std::string a = pf::unforeseen_temp(s / "ORPHAN.$$$");
  const std::string b = pf::unforeseen_temp(s / "ORPHAN.$$$");
  EXPECT_NE(a, b);
  for (const std::string& t : {a, b}) {
    const std::string stem = s / "ORPHAN.$$$.";
    ASSERT_EQ(t.rfind(stem, 0), 0u) << t;
    EXPECT_EQ(t.size(), stem.size() + 16) << t;
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef", stem.size()), std::string::npos) << t;
  }
}

// A folder held for the run keeps being the one used after it was
// renamed and a link to another folder put in its place: every open,
// create, append, look and delete by the old path strings reaches the
// held folder, and nothing is made in the other one.
TEST(HeldFolder, SwappedForALinkMidRunStillLeadsToTheHeldFolder) {
  ptest::scratch s;
  s.dir("world/orphan");
  s.dir("elsewhere");
  s.file("world/orphan/ORPHAN.DAT", "AB");
  pf::held_folder h;
  ASSERT_EQ(pf::hold_folder(s / "world/orphan/", h), 0);
  ASSERT_EQ(::rename((s / "world/orphan").c_str(), (s / "world/moved").c_str()), 0);
  ASSERT_EQ(::symlink((s / "elsewhere").c_str(), (s / "world/orphan").c_str()), 0);

  const std::string dir = s / "world/orphan/";
  auto total = pf::open_file(dir + "ORPHAN.DAT", open_mode::read_write);
  ASSERT_TRUE(total);
  EXPECT_TRUE(total->write_at(0, "CD", 2));
  EXPECT_TRUE(pf::open_file(dir + "ORPHAN.LOG", open_mode::append));
  EXPECT_EQ(pf::kind_of(dir + "ORPHAN.LOG"), pf::name_kind::file);
  EXPECT_TRUE(pf::find_first(dir + "orphan.log"));
  EXPECT_EQ(pf::replace_through_temp(dir + "ORPHAN.CFG", dir + "ORPHAN.$$$", "cfg"), 0);
  EXPECT_TRUE(pf::remove_file(dir + "ORPHAN.LOG"));

  EXPECT_EQ(ptest::slurp(s / "world/moved/ORPHAN.DAT"), "CD");
  EXPECT_EQ(ptest::slurp(s / "world/moved/ORPHAN.CFG"), "cfg");
  EXPECT_TRUE(std::filesystem::is_empty(s / "elsewhere"));
  pf::release_held_folders();
}

// A lock is given back through the descriptor kept from its create: a
// FIFO renamed over it meanwhile is left where it is, at once (the
// release never opens the name), and so is a file that holds the same
// token but is another file; a lock emptied in place is another program's
// now, and one emptied between the check and the delete is told as well
// (its name is gone with the delete). Only the lock as it was made is
// deleted.
// A node's create that truncates, landing just before the delete (after
// the check): the lock is cut short by a node that now holds it.
int truncate_then_unlink(const char* path) {
  ::truncate(path, 0);
  return pf::real_syscalls().unlink(path);
}

TEST(LockRelease, ChecksThroughTheKeptDescriptorAndNeverOpensTheName) {
  enum class then { kept, fifo_over_it, same_token_other_file, emptied_in_place, emptied_at_delete };
  struct tc {
    then what;
    pf::lock_release want;
  };
  for (const tc& c : {tc{then::kept, pf::lock_release::removed},
                      tc{then::fifo_over_it, pf::lock_release::changed},
                      tc{then::same_token_other_file, pf::lock_release::changed},
                      tc{then::emptied_in_place, pf::lock_release::emptied},
                      tc{then::emptied_at_delete, pf::lock_release::emptied}}) {
    SCOPED_TRACE(static_cast<int>(c.what));
    ptest::scratch s;
    const std::string lock = s / "PLAYER.DAX";
    const pf::lock_token token = pf::make_lock_token();
    size_t written = 0;
    pf::made_lock made;
    ASSERT_EQ(pf::make_lock_file(lock.c_str(), token, written, made), pf::lock_create::made);
    switch (c.what) {
      case then::kept: break;
      case then::fifo_over_it:
        ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0666), 0);
        ASSERT_EQ(::rename((s / "fifo").c_str(), lock.c_str()), 0);
        break;
      case then::same_token_other_file:
        s.file("copy", std::string(token.text, token.size));
        ASSERT_EQ(::rename((s / "copy").c_str(), lock.c_str()), 0);
        break;
      case then::emptied_in_place: ASSERT_EQ(::truncate(lock.c_str(), 0), 0); break;
      case then::emptied_at_delete: pf::sys.unlink = truncate_then_unlink; break;
    }
    EXPECT_EQ(pf::release_lock_file(made, lock.c_str(), token.text, token.size), c.want);
    pf::sys = pf::real_syscalls();
    EXPECT_EQ(made.fd, -1);
    struct stat st;
    EXPECT_EQ(::lstat(lock.c_str(), &st) == 0, c.what != then::kept && c.what != then::emptied_at_delete);
  }
}

// Run as root: a link on the way to a folder is followed only when root
// owns it and no one else can write the folder it stands in; the look at
// the way names every other link with its owner.
TEST(HeldFolder, RootFollowsOnlyLinksOfRootsOwnOnTheWay) {
  if (!pf::running_as_root()) GTEST_SKIP() << "needs root";
  ptest::scratch s;
  s.dir("real/lord");
  s.dir("bbs");
  ASSERT_EQ(::chmod(s.path.c_str(), 0755), 0);
  ASSERT_EQ(::chown((s / "bbs").c_str(), 65534, 65534), 0);
  // root's link in root's folder; nobody's link in nobody's folder.
  ASSERT_EQ(::symlink((s / "real/lord").c_str(), (s / "roots").c_str()), 0);
  ASSERT_EQ(::symlink((s / "real/lord").c_str(), (s / "bbs/lord").c_str()), 0);
  ASSERT_EQ(::lchown((s / "bbs/lord").c_str(), 65534, 65534), 0);

  pf::held_folder h;
  EXPECT_EQ(pf::hold_folder(s / "roots/", h), 0);
  std::string where;
  EXPECT_EQ(pf::hold_folder(s / "bbs/lord/", h, &where), pf::err_unsafe_link);
  EXPECT_EQ(where, s / "bbs/lord");
  const pf::folder_way way = pf::look_at_folder(s / "bbs/lord/");
  EXPECT_EQ(way.error, 0);
  EXPECT_EQ(way.uid, 0u);
  ASSERT_EQ(way.links.size(), 1u);
  EXPECT_EQ(way.links[0].path, s / "bbs/lord");
  EXPECT_EQ(way.links[0].owner, 65534u);
  pf::release_held_folders();
}

// The switch to another account is for good: every user and group id is
// the account's, and root cannot be had back.
TEST(Account, BecomeLeavesNoWayBackToRoot) {
  if (!pf::running_as_root()) GTEST_SKIP() << "needs root";
  const auto nobody = pf::account_of_uid(65534);
  if (!nobody) GTEST_SKIP() << "no account with uid 65534";
  ptest::in_other_process([&] {
    std::string step;
    if (pf::become(*nobody, step) != 0) ::_exit(1);
    uid_t r, e, su;
    gid_t rg, eg, sg;
    ::getresuid(&r, &e, &su);
    ::getresgid(&rg, &eg, &sg);
    const bool all_nobody = r == 65534 && e == 65534 && su == 65534 && rg == nobody->gid &&
                            eg == nobody->gid && sg == nobody->gid;
    ::_exit(all_nobody && ::setuid(0) != 0 && !pf::running_as_root() ? 0 : 2);
  });
}

}  // namespace
