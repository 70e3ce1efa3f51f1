// The real kidsweep on worlds where the file system refuses something: a
// configuration that cannot be written, a directory where the queue should
// be, a read-only directory, an unreadable directory, a full disk. Each
// night is started twice: the exit status, the line on standard error with
// the system's reason, the error log, and a bribe never charged twice.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "data/acct.h"
#include "night_world.h"
#include "platform/base/bytes.h"
#include "support/world.h"

namespace {

namespace fs = std::filesystem;
using nw::rec;

constexpr uint32_t fund = 9000;
constexpr uint32_t fund_after_bribe = 4000;

const char* setpriv_bin() {
  for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (::access(p, X_OK) == 0) return p;
  return nullptr;
}
const std::vector<std::string> nobody_args = {"--reuid=nobody", "--regid=nogroup",
                                              "--clear-groups"};

// Why the program cannot be run as the unprivileged user here ("" when it
// can): setpriv needs root, and the user must be able to run the program.
std::string why_no_nobody() {
  if (::geteuid() != 0) return "not root, so setpriv cannot change the user";
  const char* sp = setpriv_bin();
  if (!sp) return "no setpriv on this system";
  std::vector<std::string> args = nobody_args;
  args.insert(args.end(), {"/bin/sh", "-c", std::string("test -r ") + KIDSWEEP_BIN + " && test -x " +
                                                KIDSWEEP_BIN});
  if (testw::run_program(sp, args, "/").status != 0)
    return "the user nobody cannot run the built kidsweep (or has no group nogroup)";
  return "";
}

// A mount made by the test, taken away when the case ends. Not copyable:
// only the one guard that owns the mount takes it away.
struct mount_guard {
  explicit mount_guard(std::string where) : at(std::move(where)) {}
  mount_guard(const mount_guard&) = delete;
  mount_guard& operator=(const mount_guard&) = delete;
  ~mount_guard() { ::umount2(at.c_str(), MNT_DETACH); }
  std::string at;
};

// Fills the small tmpfs at dir until a write is refused. It refuses to
// write anywhere but on a tmpfs, and never more than 4 MiB.
std::string fill(const std::string& dir) {
  struct statfs sf {};
  if (::statfs(dir.c_str(), &sf) != 0 || sf.f_type != TMPFS_MAGIC)
    return "the folder to fill is not on the test's tmpfs";
  FILE* f = std::fopen((dir + "/filler").c_str(), "wb");
  if (!f) return "cannot create the filler";
  std::setvbuf(f, nullptr, _IONBF, 0);
  const std::string chunk(4096, 'f');
  size_t written = 0;
  while (written < (4u << 20) && std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size())
    written += chunk.size();
  std::fclose(f);
  if (written >= (4u << 20)) return "the tmpfs did not fill up within 4 MiB";
  return "";
}

struct fault_case {
  const char* name;
  bool as_nobody;
  // Before the world's files are written (a file system under them) and
  // after (the fault itself). Each returns why it cannot be done here, or "".
  std::function<std::string(nw::world&, std::vector<std::unique_ptr<mount_guard>>&)> before;
  std::function<std::string(nw::world&, std::vector<std::unique_ptr<mount_guard>>&)> plant;
  int status;         // of the first run
  int second_status;  // of the same night started again
  // The failure line (standard error after "KIDSWEEP: ", and the error
  // log's entry) that names the file and the system's reason.
  std::function<std::string(const nw::world&)> line;
  bool logged;          // the add-on's ORPHAN.ERR holds it (false: no error log can be written)
  uint32_t gold;        // the briber's fund after the first run and after the second
  bool mail;            // the unbribed player was mailed
};

// Test listings show a case by its name rather than as raw bytes.
void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

std::string none(nw::world&, std::vector<std::unique_ptr<mount_guard>>&) { return ""; }

const std::vector<fault_case>& cases() {
  static const std::vector<fault_case> table = {
      {"ConfigNotWritable", true, none,
       [](nw::world& w, auto&) {
         testw::chown_tree(w.root, 65534, 65534);
         ::chmod((w.root + "/ORPHAN.CFG").c_str(), 0444);
         return std::string();
       },
       1, 1,
       [](const nw::world& w) { return "Unable to write " + w.root + "/ORPHAN.CFG: Permission denied"; },
       true, fund, false},
      {"QueueIsADirectory", false, none,
       [](nw::world& w, auto&) {
         testw::make_dir(w.orph + "TAKE_KID.DAT");
         return std::string();
       },
       2, 0,
       [](const nw::world& w) { return "Unable to write " + w.orph + "TAKE_KID.DAT: Is a directory"; },
       true, fund_after_bribe, false},
      {"ReadOnlyDirectory", false, none,
       [](nw::world& w, auto& mounts) {
         const std::string d = w.orph.substr(0, w.orph.size() - 1);
         if (::mount(d.c_str(), d.c_str(), nullptr, MS_BIND, nullptr) != 0)
           return std::string("cannot bind-mount here: ") + std::strerror(errno);
         mounts.push_back(std::make_unique<mount_guard>(d));
         // A remount keeps the flags the mount has (a container locks some).
         struct statvfs sv {};
         ::statvfs(d.c_str(), &sv);
         unsigned long keep = 0;
         if (sv.f_flag & ST_NOSUID) keep |= MS_NOSUID;
         if (sv.f_flag & ST_NODEV) keep |= MS_NODEV;
         if (sv.f_flag & ST_NOEXEC) keep |= MS_NOEXEC;
         if (sv.f_flag & ST_NOATIME) keep |= MS_NOATIME;
         if (sv.f_flag & ST_NODIRATIME) keep |= MS_NODIRATIME;
         if (sv.f_flag & ST_RELATIME) keep |= MS_RELATIME;
         if (::mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | keep, nullptr) != 0)
           return std::string("cannot make the bind mount read-only: ") + std::strerror(errno);
         return std::string();
       },
       // A folder the night cannot make files in: the night cannot begin,
       // so the fund stays, no letter goes out, and the day stays unused.
       1, 1,
       [](const nw::world& w) {
         return "the orphanage's folder " + w.orph +
                " cannot be used: Read-only file system; the night is not run";
       },
       false, fund, false},
      {"UnreadableDirectory", true, none,
       [](nw::world& w, auto&) {
         testw::chown_tree(w.root, 65534, 65534);
         ::chmod(w.lord.c_str(), 0);
         return std::string();
       },
       // PLAYER.DAX cannot be made: the night stops before its first
       // write, the day not used up.
       1, 1,
       [](const nw::world& w) { return "Unable to write " + w.lord + "PLAYER.DAX: Permission denied"; },
       true, fund, false},
      // A folder that takes no new file while its files can be written
      // (run as an unprivileged user): its locks cannot be made, so none of
      // its files is written and nobody is told of work not done.
      {"LordFolderNotWritable", true, none,
       [](nw::world& w, auto&) {
         testw::chown_tree(w.root, 65534, 65534);
         ::chmod(w.lord.c_str(), 0555);
         return std::string();
       },
       1, 1,
       [](const nw::world& w) { return "Unable to write " + w.lord + "PLAYER.DAX: Permission denied"; },
       true, fund, false},
      {"AddonFolderNotWritable", true, none,
       [](nw::world& w, auto&) {
         testw::chown_tree(w.root, 65534, 65534);
         ::chmod(w.orph.c_str(), 0555);
         return std::string();
       },
       1, 1,
       [](const nw::world& w) {
         return "the orphanage's folder " + w.orph + " cannot be used: Permission denied; the night is not run";
       },
       false, fund, false},
      {"FullDisk", false,
       [](nw::world& w, auto& mounts) {
         const std::string d = w.root + "/disk";
         testw::make_dir(d);
         if (::mount("tmpfs", d.c_str(), "tmpfs", 0, "size=512k") != 0)
           return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
         mounts.push_back(std::make_unique<mount_guard>(d));
         testw::make_dir(w.lord);
         testw::make_dir(w.orph);
         return std::string();
       },
       [](nw::world& w, auto&) { return fill(w.root + "/disk"); },
       // No lock can be made with its token in it, PLAYER.DAX first: the
       // night stops before its first write, its day not used up, and so
       // does the next start until there is room.
       1, 1,
       [](const nw::world& w) {
         return "Unable to write " + w.lord + "PLAYER.DAX: No space left on device";
       },
       false, fund, false},
  };
  return table;
}

uint32_t gold_of(const nw::world& w) {
  const std::string usr = testw::read_file(w.orph + "VELMAR.USR");
  EXPECT_EQ(usr.size(), orph::acctrec_size);
  if (usr.size() < orph::acctrec_size) return 0;
  return orph::get_u32(reinterpret_cast<const uint8_t*>(usr.data()) + orph::acct_off::gold);
}

class FaultTable : public ::testing::TestWithParam<fault_case> {};

TEST_P(FaultTable, StatusReasonLogAndNoBribeTwice) {
  const fault_case& c = GetParam();
  if (c.as_nobody) {
    const std::string why = why_no_nobody();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  const bool full = std::string(c.name) == "FullDisk";
  nw::world w(full ? "disk/lord" : "lord", full ? "disk/orphan" : "orphan");
  std::vector<std::unique_ptr<mount_guard>> mounts;  // taken away before the world
  if (const std::string why = c.before(w, mounts); !why.empty()) GTEST_SKIP() << why;

  // Alice is unfit and has no account; Bob is married; Dave is unfit and
  // bribes from his fund.
  w.due_config();
  const std::string pdat = nw::join(
      {rec("Alice", "Alice Real", 3, 7), rec("Bob", "Bob Real", 1, 20, 1), rec("Dave", "Dave Real", 5, 14)});
  w.players({pdat});
  w.accounts({testw::acct_image(2, fund)});
  w.total(10);
  if (const std::string why = c.plant(w, mounts); !why.empty()) GTEST_SKIP() << why;

  auto run = [&] {
    if (!c.as_nobody) return w.run();
    std::vector<std::string> args = nobody_args;
    args.push_back(KIDSWEEP_BIN);
    return testw::run_program(setpriv_bin(), args, w.root);
  };
  const std::string line = c.line(w);

  const auto first = run();
  EXPECT_EQ(first.status, c.status) << first.out << first.err;
  EXPECT_NE(first.err.find("KIDSWEEP: " + line + "\n"), std::string::npos) << first.err;
  if (c.logged) {
    const std::string err_log = testw::read_file(w.orph + "ORPHAN.ERR");
    EXPECT_NE(err_log.find(testw::log_prefix() + line + "\r\n"), std::string::npos) << err_log;
  } else if (c.status == 2) {
    // No error log can be written: its entries are shown instead.
    EXPECT_NE(first.err.find("; not logged: "), std::string::npos) << first.err;
  } else {
    // Stopped at its first failure, whose line is all there is to log:
    // no error log was made.
    EXPECT_FALSE(testw::file_exists(w.orph + "ORPHAN.ERR"));
  }
  if (c.status == 2) {
    EXPECT_NE(first.out.find("finished with errors"), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("complete"), std::string::npos) << first.out;
  }
  EXPECT_EQ(gold_of(w), c.gold);
  EXPECT_EQ(testw::file_exists(w.lord + "MAIL0.DAT"), c.mail);
  EXPECT_TRUE(w.lock_files().empty()) << w.lock_files().front();
  const std::string pdat_after = testw::read_file(w.lord + "PLAYER.DAT");
  if (!c.mail) {
    EXPECT_EQ(nw::kids_of(pdat_after, 0), 7) << "children taken from a player who got no letter";
  }

  const auto second = run();
  EXPECT_EQ(second.status, c.second_status) << second.out << second.err;
  if (c.status != 1 || c.second_status == 0) {
    EXPECT_NE(second.out.find("Done for the day....."), std::string::npos) << second.out;
  }
  EXPECT_EQ(gold_of(w), c.gold) << "the bribe was charged again";
  EXPECT_EQ(testw::read_file(w.lord + "PLAYER.DAT"), pdat_after);
  EXPECT_TRUE(w.lock_files().empty());
  if (c.status == 1) {
    EXPECT_EQ(pdat_after, pdat) << "a stopped night changed a player";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A stop whose message says "Not Found" while the file is there but cannot
// be opened (a directory in its place): the message as before, then the
// real reason on standard error and in the error log; the configuration's
// stop also names the directory it searched.
TEST(KidsweepStopCause, TheMessageIsFollowedByTheRealReason) {
  struct stop_case {
    const char* what;
    const char* planted;  // relative to the current directory
    std::function<std::string(const nw::world&)> message;
    const char* err_log;  // relative to the current directory
  };
  const std::vector<stop_case> cases = {
      {"configuration", "ORPHAN.CFG",
       [](const nw::world&) { return std::string("Config File Not Found!   (ORPHAN.CFG)"); },
       "ORPHAN.ERR"},
      {"player file", "lord/PLAYER.DAT",
       [](const nw::world& w) { return "LORD PLAYER File Not Found! (" + w.lord + "PLAYER.DAT)"; },
       "orphan/ORPHAN.ERR"},
      {"account file", "orphan/VELMAR.USR",
       [](const nw::world& w) { return "User File Not Found!   (" + w.orph + "VELMAR.USR)"; },
       "orphan/ORPHAN.ERR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nw::world w;
    w.due_config();
    w.players({rec("Alice", "Alice Real", 3, 7)});
    w.accounts({});
    std::filesystem::remove(w.root + "/" + c.planted);
    testw::make_dir(w.root + "/" + c.planted);
    const auto r = w.run();
    EXPECT_EQ(r.status, 1);
    const std::string msg = c.message(w);
    const std::string cause = "Unable to open " + w.root + "/" + c.planted + ": Is a directory";
    EXPECT_NE(r.out.find(msg + "\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("KIDSWEEP: " + cause + "\n"), std::string::npos) << r.err;
    const std::string log = w.file(c.err_log);
    EXPECT_NE(log.find(testw::log_prefix() + msg + "\r\n" + testw::log_prefix() + cause + "\r\n"),
              std::string::npos)
        << log;
    if (std::string(c.planted) == "ORPHAN.CFG") {
      EXPECT_NE(r.err.find("Config File Not Found!   (ORPHAN.CFG), searched in " + w.root + "\n"),
                std::string::npos)
          << r.err;
    }
    EXPECT_TRUE(w.lock_files().empty());
  }
}

// A missing configuration gives no second reason, only the directory
// searched.
TEST(KidsweepStopCause, MissingConfigurationNamesTheDirectorySearched) {
  testw::temp_dir d;
  const auto r = testw::run_program(KIDSWEEP_BIN, {}, d.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("KIDSWEEP: Config File Not Found!   (ORPHAN.CFG), searched in " + d.path +
                       "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Unable to open"), std::string::npos) << r.err;
}

}  // namespace
