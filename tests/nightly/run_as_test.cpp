// Started as root, kidsweep and kidsetup work in each folder as its owner:
// they switch to the account that owns the world, stay root only on a
// world root alone can write, and refuse a layout where neither is safe,
// before anything in the refused folders is read or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "night_world.h"
#include "support/world.h"

namespace {

namespace fs = std::filesystem;
using nw::rec;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;
constexpr uid_t daemon_uid = 1;
constexpr uid_t no_such_user = 4242;

std::string why_not_here() {
  if (::geteuid() != 0) return "not root";
  if (!fs::exists("/usr/bin/setpriv") && !fs::exists("/bin/setpriv")) return "no setpriv";
  return "";
}

// A due world with two unfit players, owned by root (0755) unless a case
// says otherwise.
struct root_world : nw::world {
  root_world() {
    due_config();
    players({rec("Ann", "Ann Real", 1, 5), rec("Bob", "Bob Real", 9, 2)});
    accounts({});
    total(0);
    ::chmod(root.c_str(), 0755);
  }
};

// Layouts a sysop may have, each refused with a line that names the folder
// and its owner, and nothing in the world changed.
TEST(RunAsRoot, UnsafeLayoutsAreRefusedBeforeAnythingIsTouched) {
  if (const std::string why = why_not_here(); !why.empty()) GTEST_SKIP() << why;
  struct tc {
    const char* what;
    std::function<void(root_world&)> layout;
    std::string says;
  };
  const tc cases[] = {
      {"a start folder of root's that others can write",
       [](root_world& w) { ::chmod(w.root.c_str(), 0777); },
       "belongs to root and others can write it (mode 0777): refused to work there as root"},
      {"a start folder whose owner has no user entry",
       [](root_world& w) { testw::chown_tree(w.root, no_such_user, no_such_user); },
       "belongs to uid 4242, which has no entry in the user database: refused"},
      {"LORD's folder of root's that others can write",
       [](root_world& w) { ::chmod(w.lord.c_str(), 0775); },
       "belongs to root and others can write it (mode 0775): refused to work there as root"},
      {"the orphanage's folder of a third account",
       [](root_world& w) {
         testw::chown_tree(w.root, nobody, nogroup);
         testw::chown_tree(w.orph, daemon_uid, daemon_uid);
       },
       "belongs to daemon (uid 1), not to nobody (uid 65534), the account this run works as: refused"},
      {"LORD's folder reached through a link of another account",
       [](root_world& w) {
         // The account's link leads to a folder of daemon's.
         const std::string real = w.root + "/daemons";
         ASSERT_EQ(::rename(w.lord.c_str(), real.c_str()), 0);
         testw::chown_tree(real, daemon_uid, daemon_uid);
         ASSERT_EQ(::symlink(real.c_str(), w.lord.substr(0, w.lord.size() - 1).c_str()), 0);
         ASSERT_EQ(::lchown(w.lord.substr(0, w.lord.size() - 1).c_str(), nobody, nogroup), 0);
       },
       "a symbolic link of nobody (uid 65534), and the folder belongs to daemon (uid 1): refused"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    root_world w;
    c.layout(w);
    const auto before = w.snapshot();
    const auto r = w.run();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("give --user NAME to run as NAME; the night is not run"), std::string::npos)
        << r.err;
    EXPECT_EQ(w.snapshot(), before);
  }
}

// --user names the account to run as: a layout refused without it runs
// then, as that account.
TEST(RunAsRoot, UserOptionChoosesTheAccount) {
  if (const std::string why = why_not_here(); !why.empty()) GTEST_SKIP() << why;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--user=nobody"}, std::vector<std::string>{"7", "--user", "nobody"}}) {
    SCOPED_TRACE(args[0]);
    // The account's world in a start folder of root's that others can
    // write.
    root_world w;
    testw::chown_tree(w.root, nobody, nogroup);
    ASSERT_EQ(::chown(w.root.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(w.root.c_str(), 0777), 0);
    ASSERT_EQ(w.run().status, 1) << "refused without --user";
    const auto r = w.run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct stat st;
    ASSERT_EQ(::stat((w.lord + "MAIL0.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody) << "made by the account --user named";
  }
  // Not started as root, --user may name only the account itself.
  root_world w;
  testw::chown_tree(w.root, nobody, nogroup);
  const auto as_nobody = testw::run_program(
      "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", KIDSWEEP_BIN, "--user", "daemon"},
      w.root);
  EXPECT_EQ(as_nobody.status, 1);
  EXPECT_NE(as_nobody.err.find("--user needs root"), std::string::npos) << as_nobody.err;
  EXPECT_FALSE(w.has("lord/MAIL0.DAT"));
}

// A start folder of root's own that holds ORPHAN.CFG, a world of the
// BBS's account: the gate is root's work in root's folder, the night the
// account's in its folders.
TEST(RunAsRoot, RootsStartFolderAndTheAccountsWorld) {
  if (const std::string why = why_not_here(); !why.empty()) GTEST_SKIP() << why;
  root_world w;
  testw::chown_tree(w.lord, nobody, nogroup);
  testw::chown_tree(w.orph, nobody, nogroup);
  const auto r = w.run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(nw::kids_of(w.file("lord/PLAYER.DAT"), 0), 2);
  for (const auto& e : fs::recursive_directory_iterator(w.root)) {
    struct stat st;
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    const bool in_start_folder = e.path().parent_path() == fs::path(w.root);
    const bool the_world = !in_start_folder || e.path().filename() == "lord" ||
                           e.path().filename() == "orphan";
    EXPECT_EQ(st.st_uid, the_world ? nobody : 0u) << e.path();
  }
  // The day is recorded in every copy, the start folder's as root.
  for (const char* copy : {"ORPHAN.CFG", "lord/ORPHAN.CFG", "orphan/ORPHAN.CFG"})
    EXPECT_EQ(w.file(copy), w.file("ORPHAN.CFG")) << copy;
  EXPECT_EQ(w.lock_files(), std::vector<std::string>{});
  const auto again = w.run();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("Done for the day....."), std::string::npos) << again.out;

  // kidsetup works in one account's folders: it refuses this layout.
  const auto before = w.snapshot();
  const auto setup = testw::run_program(KIDSETUP_BIN, {"--set", "sysop_name=Me"}, w.root);
  EXPECT_EQ(setup.status, 1);
  EXPECT_NE(setup.err.find("kidsetup works in the folders of one account"), std::string::npos) << setup.err;
  EXPECT_EQ(w.snapshot(), before);
}

}  // namespace
