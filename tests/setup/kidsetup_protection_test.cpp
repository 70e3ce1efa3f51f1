// The real kidsetup and the permission bits of the files it replaces (the
// copies of ORPHAN.CFG, 3RDPARTY.DAT): a file they write-protect for the
// running account is left as it is and named; a file it rewrites keeps
// its bits, and its group.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/world.h"
#include "tests/setup/setup_world.h"

namespace {

using namespace setup_test;
using testw::read_file;
using testw::write_file;

constexpr unsigned nobody = 65534;
constexpr unsigned nogroup = 65534;
constexpr unsigned daemon_id = 1;

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Sets the process's umask for a scope: a rewrite must not take its bits
// from it.
struct umask_set {
  mode_t old;
  explicit umask_set(mode_t m) : old(::umask(m)) {}
  ~umask_set() { ::umask(old); }
};

TEST(KidsetupProtection, WriteProtectedFilesAreLeftAndRewritesKeepBitsAndGroup) {
  enum class runner { self, root, account };  // account: root, in a world of nobody's
  enum class target { config, list };
  struct tc {
    const char* what;
    runner as;
    target file;
    mode_t mode;
    int uid, gid;  // the file's owner and group; -1: as the runner made it
    std::vector<std::string> args;
    bool replaced;
  };
  const std::vector<std::string> set = {"--set", "sysop_name=New"};
  const std::vector<std::string> uninstall = {"--uninstall"};
  const std::vector<std::string> install = {"--install"};
  const int none = -1;
  const int nb = static_cast<int>(nobody), ng = static_cast<int>(nogroup);
  const int dm = static_cast<int>(daemon_id);
  const tc cases[] = {
      {"a read-only copy", runner::self, target::config, 0444, none, none, set, false},
      {"a copy its group may write", runner::self, target::config, 0664, none, none, set, true},
      {"a copy for its owner alone", runner::self, target::config, 0600, none, none, set, true},
      {"a read-only list, removal", runner::self, target::list, 0444, none, none, uninstall, false},
      {"a read-only list, install", runner::self, target::list, 0444, none, none, install, false},
      {"a list its group may write", runner::self, target::list, 0664, none, none, uninstall, true},
      {"root's copy of another group", runner::root, target::config, 0664, 0, ng, set, true},
      {"the account's own copy", runner::account, target::config, 0664, nb, ng, set, true},
      {"another's copy, its group writes", runner::account, target::config, 0664, dm, ng, set, true},
      {"another's copy, others may not write", runner::account, target::config, 0664, dm, dm, set,
       false},
      {"the account's own list", runner::account, target::list, 0664, nb, ng, uninstall, true},
  };
  const umask_set umask022(022);
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as != runner::self && ::geteuid() != 0) continue;  // needs root
    world w;
    // Started in LORD's directory: the one copy of ORPHAN.CFG is there.
    const std::string cfg_path = w.lord + "ORPHAN.CFG";
    const std::string list_path = w.lord + "3RDPARTY.DAT";
    write_file(cfg_path, cfg(w, 1, 1));
    const bool with_entry = c.args != install;
    write_file(list_path, "ONE.EXE\r\n" + (with_entry ? w.entry() : std::string()));
    if (c.as == runner::account) testw::chown_tree(w.t.path, nobody, nogroup);
    const std::string path = c.file == target::config ? cfg_path : list_path;
    if (c.uid != none) {
      ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(c.uid), static_cast<gid_t>(c.gid)), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const std::string before = read_file(path);
    const struct stat was = stat_of(path);

    auto r = testw::run_program(KIDSETUP_BIN, c.args, w.lord);
    const struct stat now = stat_of(path);
    EXPECT_EQ(now.st_mode & 07777, c.mode);
    if (c.replaced) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(read_file(path), before);
      EXPECT_EQ(now.st_gid, was.st_gid);
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      // An append is an open for writing, which the system itself refuses
      // to an account that is not root.
      const bool system_refuses = c.args == install && ::geteuid() != 0;
      const std::string why = system_refuses ? ": Permission denied" : ": write-protected";
      EXPECT_TRUE(contains(r.out + r.err, path + why)) << r.out << r.err;
      EXPECT_EQ(read_file(path), before);
      EXPECT_EQ(now.st_ino, was.st_ino);
    }
    EXPECT_EQ(testw::list_dir(w.lord), (std::vector<std::string>{"3RDPARTY.DAT", "ORPHAN.CFG"}));
  }
}

}  // namespace
