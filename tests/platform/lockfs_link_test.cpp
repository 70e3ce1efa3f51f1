// Locks on a FUSE mount, made through link(): a file system that reports
// one link for every file (as sshfs does) still gives the lock to the one
// program whose link was made, and a second program finds it held.
#include "platform/lockfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/sysio.h"
#include "tests/platform/helpers.h"
#include "tests/support/fuse_mount.h"

namespace {

int one_link_stat(const char* path, struct stat* st) {
  const int r = pf::real_syscalls().stat(path, st);
  if (r == 0) st->st_nlink = 1;
  return r;
}

TEST(LinkLock, MadeWhenTheLinkIsMadeWhateverTheCountSays) {
  ptest::scratch s;
  ftest::fuse_mount m(s.path);
  if (!m.ok) GTEST_SKIP() << "no FUSE mount: " << m.why_not;
  const std::string lock = m.mnt + "/PLAYER.DAX";
  for (bool one_link : {false, true}) {
    SCOPED_TRACE(one_link ? "one link reported for every file" : "true link counts");
    const pf::file_syscalls saved = pf::sys;
    if (one_link) pf::sys.stat = one_link_stat;
    const pf::lock_token mine = pf::make_lock_token(), theirs = pf::make_lock_token();
    size_t written = 0;
    pf::made_lock made, not_made;
    EXPECT_EQ(pf::make_lock_file(lock.c_str(), mine, written, made), pf::lock_create::made);
    EXPECT_EQ(written, mine.size);
    EXPECT_EQ(ptest::slurp(m.under + "/PLAYER.DAX"), std::string(mine.text, mine.size));
    EXPECT_EQ(pf::make_lock_file(lock.c_str(), theirs, written, not_made), pf::lock_create::held);
    pf::sys = saved;
    // Only the lock is left: no unique file beside it. Released, it is
    // gone, and so is any file the daemon hid for a delete before a close.
    EXPECT_EQ(pf::release_lock_file(made, lock.c_str(), mine.text, mine.size), pf::lock_release::removed);
    EXPECT_TRUE(ftest::hidden_files_gone(m.under));
    EXPECT_TRUE(std::filesystem::is_empty(m.under));
  }
}

}  // namespace
