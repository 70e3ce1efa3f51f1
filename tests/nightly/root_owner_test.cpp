// Run as root on a world that belongs to the BBS's account (here nobody),
// both programs hand every file they create to the owner and group of its
// folder: afterwards the account can still append to its mail and run the
// next night by itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "night_world.h"
#include "support/world.h"

namespace {

namespace fs = std::filesystem;
using nw::rec;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

const char* setpriv_bin() {
  for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (::access(p, X_OK) == 0) return p;
  return nullptr;
}

// The command line that runs argv as nobody:nogroup.
std::vector<std::string> as_nobody(std::vector<std::string> argv) {
  std::vector<std::string> a = {"--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nogroup),
                                "--clear-groups"};
  a.insert(a.end(), argv.begin(), argv.end());
  return a;
}

std::string why_not_here() {
  if (::geteuid() != 0) return "not root";
  if (!setpriv_bin()) return "no setpriv";
  if (testw::run_program(setpriv_bin(), as_nobody({"/bin/sh", "-c", std::string("test -x ") + KIDSWEEP_BIN}),
                         "/")
          .status != 0)
    return "nobody cannot run the built kidsweep";
  return "";
}

// Every file and folder under root that does not belong to nobody:nogroup.
std::vector<std::string> not_nobodys(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0 || st.st_uid != nobody || st.st_gid != nogroup)
      out.push_back(fs::relative(e.path(), root).string());
  }
  return out;
}

TEST(RunAsRoot, FilesMadeInTheAccountsWorldStayTheAccounts) {
  if (const std::string why = why_not_here(); !why.empty()) GTEST_SKIP() << why;
  nw::world w;
  w.due_config();
  // Ann and Cy are unfit; the total and the logs are missing, so the night
  // makes them.
  w.players({rec("Ann", "Ann Real", 1, 5), rec("Bob", "Bob Real", 9, 2), rec("Cy", "Cy Real", 1, 4)});
  w.accounts({});
  testw::chown_tree(w.root, nobody, nogroup);

  const auto night = w.run();  // as root
  ASSERT_EQ(night.status, 0) << night.out << night.err;
  for (const char* made : {"lord/MAIL0.DAT", "lord/MAIL2.DAT", "orphan/ORPHAN.LOG", "orphan/ORPHAN.DAT"})
    EXPECT_TRUE(w.has(made)) << made;
  EXPECT_EQ(not_nobodys(w.root), std::vector<std::string>{});

  // The account appends to its mail, and runs the next night by itself.
  const auto append = testw::run_program(
      setpriv_bin(), as_nobody({"/bin/sh", "-c", "printf 'read\\r\\n' >> lord/MAIL0.DAT"}), w.root);
  EXPECT_EQ(append.status, 0) << append.err;
  testw::write_file(w.lord + "PLAYER.DAT", nw::join({rec("Ann", "Ann Real", 1, 5)}));
  ASSERT_EQ(::chown((w.lord + "PLAYER.DAT").c_str(), nobody, nogroup), 0);
  const auto next = testw::run_program(
      setpriv_bin(), as_nobody({"/usr/bin/env", "ORPH_TODAY=2027-03-08", KIDSWEEP_BIN}), w.root);
  EXPECT_EQ(next.status, 0) << next.out << next.err;

  // kidsetup as root: the copies of ORPHAN.CFG it writes (through
  // temporaries renamed over them) are the account's too.
  const auto setup = testw::run_program(KIDSETUP_BIN, {}, w.root, "SNew Sysop\rQ");
  EXPECT_EQ(setup.status, 0) << setup.out << setup.err;
  EXPECT_EQ(not_nobodys(w.root), std::vector<std::string>{});
}

}  // namespace
