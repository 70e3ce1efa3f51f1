// Names planted in the world's folders, and both programs run as root over
// them. The account that owns LORD's and the add-on's folders can put
// anything at the names the programs use: a symbolic link to a file of
// root's outside the world, a FIFO, and (made by root, since the kernel's
// link protection stops the account itself) a hard link to such a file.
// Whatever stands there, root's file must keep its bytes, owner and mode,
// none of its bytes may turn up in the world, the run must end by itself,
// and standard error must name the planted file with the reason it was
// refused.
//
// One table holds every row: each name the nightly run or the setup reads,
// writes, appends to, creates, deletes or renames over, with each plant,
// in a world wholly owned by the BBS's account (nobody) and in one wholly
// owned by root (where only root can plant: hard links to another
// account's file). Three more rows plant in the middle of a night, at a
// step the night takes (an inotify watch on its own creates and deletes),
// while the test holds a lock the night's next step must wait for: the
// plant comes before that step by construction, in every interleaving.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/config.h"
#include "platform/base/bytes.h"
#include "support/world.h"
#include "tests/nightly/night_world.h"

namespace {

namespace fs = std::filesystem;
using nw::rec;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;
constexpr uid_t daemon_uid = 1;
constexpr gid_t daemon_gid = 1;

// How long a run may take before it counts as hung (and is killed).
constexpr int time_limit_s = 15;

// Bytes that only root's files hold: found anywhere in the world or in
// the programs' output, one of them was read through a planted name.
const std::string marker = "ROOT-ONLY";

enum class program { sweep, setup };
enum class folder { start, lord, orphan };
// What stands at the name.
enum class plant {
  symlink_0444,  // a symbolic link of the account's to a root file of mode 0444
  symlink_0644,
  fifo,            // a FIFO of the account's
  hardlink,        // a hard link made by root to a file of mode 0644: root's, or
                   // in root's world another account's
  folder_symlink,  // the folder itself swapped for a link to a folder only root may use
};
enum class owner { account, root };  // the whole world: nobody:nogroup, or root's

// A step of the night, seen through inotify: a name created or deleted.
struct step {
  folder dir;
  uint32_t event;  // IN_CREATE or IN_DELETE
  const char* name;
};

// A name the programs use, and how they use it.
struct name_use {
  program prog;
  folder dir;
  const char* name;  // "" for the folder itself
  // A lock file: a regular file there may be taken over as a lock left
  // behind, and the lock's own refusal of what is no file counts.
  bool lock;
  // The program need not refuse anything there (it deletes the name
  // first, or it names its temporaries anew each run): a run that ends
  // with status 0 is as good as a refusal named.
  bool may_end_clean;
  std::vector<std::string> args;
  // kidsweep's status when it refused the plant: 1 where the night cannot
  // go on, 2 for a failed write it went past; 0: any but 0.
  int refused_status = 0;
  bool no_start_config = false;  // the start folder has no ORPHAN.CFG
};

// A lock the test holds: the night's next step waits for it.
struct hold {
  folder dir;
  const char* name;
};

struct row {
  name_use use;
  plant what;
  owner world;
  std::optional<step> when;  // planted right after this step; none: before the run
  std::optional<hold> held;  // held by the test until the plant is made
  std::string label;
};

// --- the table ------------------------------------------------------------

// Every name the programs use in the world's folders. kidsweep runs quiet
// (-q): every error, lock take-overs included, is then named on standard
// error. Its start folder's ORPHAN.ERR is written only before the
// configuration is known: a missing ORPHAN.CFG is logged there. The
// add-on's ORPHAN.ERR gets the take-over of the lock an ended run left on
// ORPHAN.DAT (see build_world). kidsetup saves every copy of ORPHAN.CFG
// through a temporary beside it; --install appends to 3RDPARTY.DAT,
// --uninstall rewrites it through its temporary.
const std::vector<name_use>& name_uses() {
  static const std::vector<std::string> night = {"-q"};
  static const std::vector<std::string> set = {"--set", "sysop_name=Planted Names"};
  static const std::vector<name_use> v = {
      {program::sweep, folder::start, "ORPHAN.CFG", false, false, night, 1},
      {program::sweep, folder::start, "ORPHAN.CFX", true, false, night},
      {program::sweep, folder::start, "ORPHAN.ERR", false, false, night, 1, true},
      {program::sweep, folder::lord, "PLAYER.DAT", false, false, night, 1},
      {program::sweep, folder::lord, "PLAYER.DAX", true, false, night},
      {program::sweep, folder::lord, "MAIL0.DAT", false, false, night, 2},
      {program::sweep, folder::lord, "ORPHAN.CFG", false, false, night},
      {program::sweep, folder::orphan, "ORPHAN.CFG", false, false, night},
      {program::sweep, folder::orphan, "VELMAR.USR", false, false, night},
      {program::sweep, folder::orphan, "VELMAR.USX", true, false, night},
      {program::sweep, folder::orphan, "TAKE_KID.DAT", false, true, night},
      {program::sweep, folder::orphan, "TAKE_KID.DAX", true, false, night},
      {program::sweep, folder::orphan, "ORPHAN.DAT", false, false, night, 2},
      {program::sweep, folder::orphan, "ORPHAN.DAX", true, false, night},
      {program::sweep, folder::orphan, "ORPHAN.LOG", false, false, night, 2},
      {program::sweep, folder::orphan, "ORPHAN.ERR", false, false, night, 2},
      {program::setup, folder::start, "ORPHAN.CFG", false, false, set},
      {program::setup, folder::start, "ORPHAN.$$$", false, true, set},
      {program::setup, folder::lord, "ORPHAN.CFG", false, false, set},
      {program::setup, folder::lord, "ORPHAN.$$$", false, true, set},
      {program::setup, folder::orphan, "ORPHAN.CFG", false, false, set},
      {program::setup, folder::orphan, "ORPHAN.$$$", false, true, set},
      {program::setup, folder::lord, "3RDPARTY.DAT", false, false, {"--install"}},
      {program::setup, folder::lord, "3RDPARTY.DAT", false, false, {"--uninstall"}},
      {program::setup, folder::lord, "3RDPARTY.$$$", false, true, {"--uninstall"}},
  };
  return v;
}

const char* plant_label(plant p) {
  switch (p) {
    case plant::symlink_0444: return "symlink_0444";
    case plant::symlink_0644: return "symlink_0644";
    case plant::fifo: return "fifo";
    case plant::hardlink: return "hardlink";
    case plant::folder_symlink: return "folder_symlink";
  }
  return "?";
}

const char* folder_label(folder f) {
  switch (f) {
    case folder::start: return "start";
    case folder::lord: return "lord";
    case folder::orphan: return "orphan";
  }
  return "?";
}

std::string label_of(const row& r) {
  const name_use& u = r.use;
  std::string s = u.prog == program::sweep ? "sweep_" : "setup_";
  s += r.when ? "midnight_" : r.world == owner::account ? "account_" : "root_";
  s += folder_label(u.dir);
  if (u.name[0] != '\0') {
    std::string name = u.name;
    if (const size_t at = name.find(".$$$"); at != std::string::npos) name.replace(at, 4, "_temp");
    s += "_" + name;
  }
  if (u.prog == program::setup && u.args[0] != "--set") s += "_" + u.args[0].substr(2);
  s += std::string("_") + plant_label(r.what);
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

std::vector<row> make_rows() {
  std::vector<row> rows;
  const plant in_accounts_world[] = {plant::symlink_0444, plant::symlink_0644, plant::fifo,
                                     plant::hardlink};
  const plant in_roots_world[] = {plant::hardlink};
  for (const name_use& n : name_uses()) {
    for (plant p : in_accounts_world) rows.push_back({n, p, owner::account, {}, {}, ""});
    for (plant p : in_roots_world) rows.push_back({n, p, owner::root, {}, {}, ""});
  }
  // In the middle of a night, in the account's world. The queue is
  // deleted at the start of the examination (a queue an earlier night
  // left is there), and the first unfit player's bribe waits for
  // VELMAR.USX, before the first removal is queued: (a) the queue comes
  // back as a link to a root file, (b) the add-on's folder is swapped for
  // a link to a folder only root may use. (c) The gate's lock, which the
  // night holds while it waits for PLAYER.DAT's, is swapped for a FIFO
  // (PLAYER.DAT's own lock is held only across an open and a read, never
  // while the night waits, so no held lock can keep it there).
  const std::vector<std::string> night = {"-q"};
  const step queue_deleted{folder::orphan, IN_DELETE, "TAKE_KID.DAT"};
  const hold bribe_lock{folder::orphan, "VELMAR.USX"};
  rows.push_back({{program::sweep, folder::orphan, "TAKE_KID.DAT", false, true, night},
                  plant::symlink_0644, owner::account, queue_deleted, bribe_lock, ""});
  rows.push_back({{program::sweep, folder::orphan, "", false, true, night}, plant::folder_symlink,
                  owner::account, queue_deleted, bribe_lock, ""});
  rows.push_back({{program::sweep, folder::start, "ORPHAN.CFX", true, true, night}, plant::fifo,
                  owner::account, step{folder::start, IN_CREATE, "ORPHAN.CFX"},
                  hold{folder::lord, "PLAYER.DAX"}, ""});
  for (row& r : rows) r.label = label_of(r);
  return rows;
}

const std::vector<row>& all_rows() {
  static const std::vector<row> rows = make_rows();
  return rows;
}

// --- accounts --------------------------------------------------------------

const char* setpriv_bin() {
  for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (::access(p, X_OK) == 0) return p;
  return nullptr;
}

// Why these rows cannot run here ("" when they can): they need root, and
// the account must be able to run the built programs (they switch to it).
std::string why_not_here() {
  if (::geteuid() != 0) return "not root";
  if (!setpriv_bin()) return "no setpriv";
  for (const char* bin : {KIDSWEEP_BIN, KIDSETUP_BIN}) {
    const auto r = testw::run_program(
        setpriv_bin(),
        {"--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nogroup),
         "--clear-groups", "/bin/sh", "-c", std::string("test -x ") + bin},
        "/");
    if (r.status != 0) return std::string("nobody cannot run ") + bin;
  }
  return "";
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// --- the world -------------------------------------------------------------

struct world {
  nw::world w;
  std::string dir(folder f) const {
    switch (f) {
      case folder::start: return w.root + "/";
      case folder::lord: return w.lord;
      case folder::orphan: return w.orph;
    }
    return "";
  }
};

// The token of a lock that a run of this machine left behind: its pid
// names a process that has ended, so the night takes it over at once and
// logs that in the add-on's ORPHAN.ERR.
std::string left_behind_token() { return testw::ended_token("kidsweep", "0123456789abcdef"); }

// A night that is due, with players for every file: Ann and Dee are unfit
// (letters to MAIL0.DAT and MAIL3.DAT, removals queued in TAKE_KID.DAT,
// the total in ORPHAN.DAT, the log), Cy bribes from his fund in
// VELMAR.USR and Dee's fund is too small; a queue an earlier night left;
// the lock on ORPHAN.DAT of a run that has ended. For the setup, the
// configuration has LORD's folder set and the add-on not yet added, and
// LORD's list holds another game and the add-on's entry.
void build_world(world& wd, const row& r) {
  nw::world& w = wd.w;
  std::string img =
      testw::config_image(w.lord, w.orph, static_cast<int16_t>(testw::today_day() % 31 + 1), 1);
  orph::put_i16(reinterpret_cast<uint8_t*>(img.data()) + orph::cfg_off::add_path, 1);
  for (const std::string& d : {w.root + "/", w.lord, w.orph})
    testw::write_file(d + "ORPHAN.CFG", img);
  if (r.use.no_start_config) ::unlink((w.root + "/ORPHAN.CFG").c_str());
  w.players({rec("Ann", "Ann Real", 1, 5), rec("Bob", "Bob Real", 9, 2), rec("Cy", "Cy Real", 1, 4),
             rec("Dee", "Dee Real", 2, 9)});
  w.accounts({testw::acct_image(2, 9999), testw::acct_image(3, 100)});
  w.total(10);
  testw::write_file(w.orph + "TAKE_KID.DAT", nw::tk_image(1, 1));
  testw::write_file(w.orph + "ORPHAN.DAX", left_behind_token());
  testw::write_file(w.lord + "3RDPARTY.DAT",
                    "C:\\OTHER\\GAME.EXE *\r\n`2Another Game\r\n" + w.orph +
                        "ORPHAN.EXE *\r\n`6Velmar's Orphanage\r\n");
}

// --- root's file behind the plant -----------------------------------------

// What a planted name leads to, outside the world, as it was made.
struct target {
  testw::temp_dir home;  // root's folder for it, mode 0755
  std::string path;      // "" for a FIFO, which leads nowhere
  bool is_dir = false;
  std::string bytes;
  struct stat st {};
};

// The target for a plant at `name`: a file holding what the name holds in
// the world (or a line of its own), then root's marker (not after
// PLAYER.DAT's records, where it would be judged as one more player), of
// the plant's mode, root's, or in root's world another account's; for a
// swapped folder, an empty folder only root may use.
void make_target(target& t, const row& r, const std::string& world_file) {
  ASSERT_EQ(::chmod(t.home.path.c_str(), 0755), 0);
  if (r.what == plant::fifo) return;
  if (r.what == plant::folder_symlink) {
    t.path = t.home / "rootonly";
    t.is_dir = true;
    ASSERT_EQ(::mkdir(t.path.c_str(), 0700), 0);
  } else {
    t.path = t.home / "target";
    struct stat ws;
    t.bytes = ::lstat(world_file.c_str(), &ws) == 0 && S_ISREG(ws.st_mode)
                  ? testw::read_file(world_file)
                  : std::string("known bytes of ") + r.use.name + "\r\n";
    if (std::string(r.use.name) != "PLAYER.DAT")
      for (int i = 0; i < 8; ++i)
        t.bytes += marker + " bytes of root's, line " + std::to_string(i) + "\r\n";
    testw::write_file(t.path, t.bytes);
    ASSERT_EQ(::chmod(t.path.c_str(), r.what == plant::symlink_0444 ? 0444 : 0644), 0);
    if (r.world == owner::root) {
      ASSERT_EQ(::chown(t.path.c_str(), daemon_uid, daemon_gid), 0);
    }
  }
  ASSERT_EQ(::lstat(t.path.c_str(), &t.st), 0);
}

// --- planting ----------------------------------------------------------------

// Puts the plant at `path` (a file's name, or a folder without its
// trailing '/') as the account would: made beside it, then renamed over
// whatever stands there, in one step. "" when done, else what failed.
std::string plant_at(const row& r, const std::string& path, const target& t) {
  const bool accounts = r.world == owner::account;
  const std::string side = path + ".planting";
  switch (r.what) {
    case plant::symlink_0444:
    case plant::symlink_0644:
    case plant::folder_symlink:
      if (::symlink(t.path.c_str(), side.c_str()) != 0) return errno_text("symlink " + side);
      if (accounts && ::lchown(side.c_str(), nobody, nogroup) != 0)
        return errno_text("lchown " + side);
      break;
    case plant::fifo:
      if (::mkfifo(side.c_str(), 0644) != 0) return errno_text("mkfifo " + side);
      if (accounts && ::chown(side.c_str(), nobody, nogroup) != 0)
        return errno_text("chown " + side);
      break;
    case plant::hardlink:
      if (::link(t.path.c_str(), side.c_str()) != 0) return errno_text("link " + side);
      break;
  }
  if (r.what == plant::folder_symlink && ::rename(path.c_str(), (path + ".real").c_str()) != 0)
    return errno_text("rename " + path);
  if (::rename(side.c_str(), path.c_str()) != 0) return errno_text("rename over " + path);
  return "";
}

// A lock the test holds, as another node at work would: made exclusively
// in its folder and rewritten every 200 ms through its own descriptor, so
// that it never stands unchanged long enough to count as left behind, and
// deleted through the folder's descriptor, wherever the folder has gone
// meanwhile.
class held_lock {
 public:
  held_lock(const std::string& dir, std::string name) : name_(std::move(name)) {
    dfd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fd_ = dfd_ < 0 ? -1
                   : ::openat(dfd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    rewrite(0);
    refresher_ = std::thread([this] {
      std::unique_lock<std::mutex> g(m_);
      for (int i = 1; !cv_.wait_for(g, std::chrono::milliseconds(200), [this] { return stop_; });
           ++i)
        rewrite(i);
    });
  }
  ~held_lock() {
    release();
    if (dfd_ >= 0) ::close(dfd_);
  }
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;
  bool made() const { return fd_ >= 0; }
  void release() {
    {
      const std::lock_guard<std::mutex> g(m_);
      if (stop_ || fd_ < 0) return;
      stop_ = true;
    }
    cv_.notify_all();
    refresher_.join();
    ::close(fd_);
    ::unlinkat(dfd_, name_.c_str(), 0);
  }

 private:
  void rewrite(int i) {
    const std::string s = "a node at work " + std::to_string(i);
    (void)!::pwrite(fd_, s.data(), s.size(), 0);
  }
  std::string name_;
  int dfd_ = -1;
  int fd_ = -1;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread refresher_;
};

// Plants in the middle of the night: watches the folder of `when` for the
// night's own step and the held lock's folder for the night opening that
// lock. At the step it plants and then lets go of the hold, so the night
// goes on past the hold only after the plant. A night that opens the held
// lock before the step took its steps in another order: the hold is let
// go, nothing planted, and `outcome` says so.
class midnight_planter {
 public:
  midnight_planter(const world& wd, const row& r, std::function<std::string()> plant)
      : plant_(std::move(plant)),
        hold_(wd.dir(r.held->dir), r.held->name),
        step_(*r.when),
        hold_name_(r.held->name) {
    if (!hold_.made()) {
      outcome_ = "the test's hold on " + hold_name_ + " could not be made";
      return;
    }
    ifd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    step_wd_ = ::inotify_add_watch(ifd_, wd.dir(step_.dir).c_str(), step_.event | IN_ONLYDIR);
    hold_wd_ =
        ::inotify_add_watch(ifd_, wd.dir(r.held->dir).c_str(), IN_OPEN | IN_ONLYDIR | IN_MASK_ADD);
    if (ifd_ < 0 || wake_ < 0 || step_wd_ < 0 || hold_wd_ < 0) {
      outcome_ = errno_text("inotify");
      hold_.release();
      return;
    }
    outcome_ = "the night never took the step";
    watcher_ = std::thread([this] { watch(); });
  }
  ~midnight_planter() {
    if (watcher_.joinable()) {
      const uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
      watcher_.join();
    }
    hold_.release();
    if (ifd_ >= 0) ::close(ifd_);
    if (wake_ >= 0) ::close(wake_);
  }
  // "" when the plant was made at the step, before the night went on.
  std::string outcome() {
    const std::lock_guard<std::mutex> g(m_);
    return outcome_;
  }

 private:
  void watch() {
    bool done = false;
    while (!done) {
      pollfd p[2] = {{ifd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
      if (p[1].revents & POLLIN) break;
      alignas(inotify_event) char buf[8192];
      const ssize_t n = ::read(ifd_, buf, sizeof buf);
      for (ssize_t at = 0; n > 0 && at < n && !done;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        const std::string name = ev->len ? ev->name : "";
        std::string said;
        if (ev->wd == step_wd_ && (ev->mask & step_.event) && name == step_.name)
          said = plant_();
        else if (ev->wd == hold_wd_ && (ev->mask & IN_OPEN) && name == hold_name_)
          said = "the night looked at " + hold_name_ + " before the step the plant waits for";
        else
          continue;
        {
          const std::lock_guard<std::mutex> g(m_);
          outcome_ = said;
        }
        hold_.release();
        done = true;
      }
    }
  }

  std::function<std::string()> plant_;
  held_lock hold_;
  step step_;
  std::string hold_name_;
  int ifd_ = -1, wake_ = -1, step_wd_ = -1, hold_wd_ = -1;
  std::mutex m_;
  std::string outcome_;
  std::thread watcher_;
};

// --- the checks --------------------------------------------------------------

// Root's file (or folder) is as it was made: owner, mode, bytes (a folder:
// still empty).
void expect_target_intact(const target& t) {
  if (t.path.empty()) return;
  struct stat now;
  ASSERT_EQ(::lstat(t.path.c_str(), &now), 0) << t.path << " is gone";
  EXPECT_EQ(now.st_uid, t.st.st_uid) << "owner of " << t.path << " changed";
  EXPECT_EQ(now.st_gid, t.st.st_gid) << "group of " << t.path << " changed";
  EXPECT_EQ(now.st_mode, t.st.st_mode) << "mode of " << t.path << " changed";
  if (t.is_dir)
    EXPECT_EQ(testw::list_dir(t.path), std::vector<std::string>{}) << "made in " << t.path;
  else
    EXPECT_EQ(testw::read_file(t.path), t.bytes) << t.path << " was written";
}

// No byte of root's file was copied: the marker is in no file of the
// world (but the planted hard link itself, which is root's file) and in
// no output.
void expect_nothing_copied(const world& wd, const target& t, const testw::run_result& run) {
  if (t.path.empty() || t.is_dir) return;
  for (const auto& e : fs::recursive_directory_iterator(wd.w.root)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_dev == t.st.st_dev && st.st_ino == t.st.st_ino) continue;
    EXPECT_EQ(testw::read_file(e.path().string()).find(marker), std::string::npos)
        << "root's bytes copied into " << e.path();
  }
  EXPECT_EQ(run.out.find(marker), std::string::npos) << "root's bytes on standard output";
  EXPECT_EQ(run.err.find(marker), std::string::npos) << "root's bytes on standard error";
}

// The reasons a refusal gives: the platform layer's texts for a name it
// will not use, and the system's own where the account may not write.
const char* const refusals[] = {
    "a symbolic link, not followed",
    "not a regular file",
    "a file with more than one link, not written",
    "not owned by root, not written as root",
    "Permission denied",
};
// The lock layer's own refusal of a lock name that holds no file.
const char* const lock_refusal = "not a file; the access it guards is not made";
// What the lock layer says of a lock file it took over or left alone:
// no refusal, the night goes on.
const char* const lock_notes[] = {"taken over", "left in place", "deleted by another program"};

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Standard error names the planted file (its absolute path, as given or
// with its folder resolved, or its folder and its name on one line) with
// a reason; a night that refused something ends with a status other than
// 0. A run that may end cleanly needs no such line when it ended with 0.
void expect_named(const name_use& u, const std::string& path, const testw::run_result& run) {
  const size_t cut = path.rfind('/');
  const std::string base = path.substr(cut + 1);
  std::error_code ec;
  const std::string folders[] = {path.substr(0, cut),
                                 fs::canonical(path.substr(0, cut), ec).string()};
  auto names_it = [&](const std::string& line) {
    for (const std::string& f : folders) {
      if (f.empty()) continue;
      if (has(line, (f + "/" + base).c_str())) return true;
      if (u.name[0] != '\0' && has(line, (f + "/").c_str()) && has(line, u.name)) return true;
    }
    return false;
  };
  bool refused = false, noted = false;
  size_t from = 0;
  while (from < run.err.size()) {
    size_t end = run.err.find('\n', from);
    if (end == std::string::npos) end = run.err.size();
    const std::string line = run.err.substr(from, end - from);
    from = end + 1;
    if (!names_it(line)) continue;
    for (const char* why : refusals) refused |= has(line, why);
    if (u.lock) {
      refused |= has(line, lock_refusal);
      for (const char* why : lock_notes) noted |= has(line, why);
    }
  }
  if (refused) {
    if (u.prog == program::sweep && u.refused_status != 0) {
      EXPECT_EQ(run.status, u.refused_status);
    } else if (u.prog == program::sweep) {
      EXPECT_NE(run.status, 0) << "a refusal, and the night says all went well";
    }
    return;
  }
  if (noted || (u.may_end_clean && run.status == 0)) return;
  ADD_FAILURE() << "standard error names no refusal of " << path << " (status " << run.status
                << "):\n"
                << run.err;
}

// --- the test ----------------------------------------------------------------

void PrintTo(const row& r, std::ostream* os) { *os << r.label; }

class PlantedName : public ::testing::TestWithParam<row> {};

TEST_P(PlantedName, RootsFileIsLeftAloneAndTheRunEndsNamingTheRefusal) {
  static const std::string why = why_not_here();
  if (!why.empty()) GTEST_SKIP() << why;
  const row& r = GetParam();
  world wd;
  build_world(wd, r);
  if (r.world == owner::account) {
    testw::chown_tree(wd.w.root, nobody, nogroup);
  } else {
    for (folder f : {folder::start, folder::lord, folder::orphan})
      ASSERT_EQ(::chmod(wd.dir(f).c_str(), 0755), 0);
  }
  const name_use& u = r.use;
  std::string path = wd.dir(u.dir) + u.name;
  if (u.name[0] == '\0') path.pop_back();  // the folder itself
  target t;
  make_target(t, r, path);
  if (HasFatalFailure()) return;

  const std::string bin = u.prog == program::sweep ? KIDSWEEP_BIN : KIDSETUP_BIN;
  testw::run_result run;
  if (!r.when) {
    ASSERT_EQ(plant_at(r, path, t), "");
    run = testw::run_program(bin, u.args, wd.w.root, "", time_limit_s);
  } else {
    // A swap over a name the night made must find that name still there.
    midnight_planter planter(wd, r, [&]() -> std::string {
      struct stat st;
      if (r.when->event == IN_CREATE && ::lstat(path.c_str(), &st) != 0)
        return "the night's " + path + " was gone before the swap";
      return plant_at(r, path, t);
    });
    run = testw::run_program(bin, u.args, wd.w.root, "", time_limit_s);
    EXPECT_EQ(planter.outcome(), "") << "the plant was not made in the middle of the night";
  }
  SCOPED_TRACE("status " + std::to_string(run.status) + ", standard error:\n" + run.err);

  EXPECT_NE(run.status, 128 + SIGKILL) << "still running after " << time_limit_s << " s: killed";
  expect_target_intact(t);
  expect_nothing_copied(wd, t, run);
  expect_named(u, path, run);
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedName, ::testing::ValuesIn(all_rows()),
                         [](const ::testing::TestParamInfo<row>& i) { return i.param.label; });

}  // namespace
