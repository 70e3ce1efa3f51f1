// Lock files: naming, waiting, take-over, the token that tells our own lock
// from another program's, the night's scoped hold and its reports, and the
// program's list of held locks (also under fatal signals), on real files in
// a temporary directory.
#include "data/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "data/config.h"
#include "nightly/locking.h"
#include "nightly/night.h"
#include "nightly/run.h"
#include "platform/sysio.h"
#include "support/world.h"

namespace {

using clk = std::chrono::steady_clock;

double seconds_since(clk::time_point t0) {
  return std::chrono::duration<double>(clk::now() - t0).count();
}

// Times one get_access_hard call; the lock's hold goes to hold, and what
// happened on the way is reported to report.
double timed_acquire(orph::night_report& report, const std::string& data_file,
                     orph::lock_hold& hold) {
  auto t0 = clk::now();
  hold = orph::get_access_hard(data_file);
  const double t = seconds_since(t0);
  orph::report_lock_take(report, hold, data_file);
  return t;
}

std::string host_name() {
  char h[65] = {};
  gethostname(h, sizeof h - 1);
  return h;
}

// The pid of a process that has ended (reaped).
pid_t ended_pid() {
  const pid_t p = fork();
  if (p == 0) _exit(0);
  int st = 0;
  waitpid(p, &st, 0);
  return p;
}

std::string node() { return testw::lock_node(); }

// What a lock file of this program holds: its name, this machine's name,
// its pid, 16 hex digits, this boot and pid namespace.
bool is_our_token(const std::string& bytes) {
  const std::regex token("test_nightly " + host_name() + " " + std::to_string(getpid()) +
                         " [0-9a-f]{16} " + node());
  return std::regex_match(bytes, token);
}

// The 16 hex digits of a token.
std::string random_part(const std::string& token) {
  std::istringstream in(token);
  std::string field;
  for (int i = 0; i < 4; ++i) in >> field;
  return field;
}

// A token another run of this machine, boot and pid namespace left when
// it ended.
std::string ended_token(const std::string& hex) { return testw::ended_token("kidsweep", hex); }


// The test's error log: or_dir is the temporary directory, so that the
// reports of the locks land there.
class LockTest : public ::testing::Test {
 protected:
  testw::temp_dir dir;
  std::string data = dir / "PLAYER.DAT";
  std::string lock = dir / "PLAYER.DAX";
  // The test's own take of the lock of data, released at the end at the
  // latest.
  orph::lock_hold hold;
  orph::night_run run;

  void SetUp() override {
    ASSERT_EQ(orph::locks_held(), 0);
    orph::configrec c;
    orph::set_text(c.or_dir, dir.path + "/");
    orph::set_config(run, c);
  }
  void TearDown() override {
    orph::unlock_file(hold);
    EXPECT_EQ(orph::locks_held(), 0);
  }
  // A take of the lock of file with its report, as the night's holds make it.
  orph::lock_hold take(const std::string& file) {
    orph::lock_hold h = orph::get_access_hard(file);
    orph::report_lock_take(run.report, h, file);
    return h;
  }
  // The messages of the error log's entries (without header and date).
  std::vector<std::string> errors() const {
    std::vector<std::string> v;
    const auto lines = testw::crlf_lines(testw::read_file(dir / "ORPHAN.ERR"));
    for (size_t i = 2; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].substr(0, 11), testw::log_prefix());
      v.push_back(lines[i].substr(11));
    }
    return v;
  }
};

TEST(LockName, LastCharacterBecomesX) {
  const struct {
    const char* file;
    const char* lock;
  } cases[] = {
      {"C:\\LORD\\PLAYER.DAT", "C:\\LORD\\PLAYER.DAX"},
      {"C:\\LORD\\ORPHAN\\VELMAR.USR", "C:\\LORD\\ORPHAN\\VELMAR.USX"},
      {"/srv/lord/TAKE_KID.DAT", "/srv/lord/TAKE_KID.DAX"},
      {"ORPHAN.DAX", "ORPHAN.DAX"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(orph::lock_name(c.file), c.lock) << c.file;
}

TEST_F(LockTest, FreeLockIsTakenAtOnceWithATokenAndReleased) {
  hold = orph::get_access_hard(data);
  ASSERT_TRUE(testw::file_exists(lock));
  const std::string first = testw::read_file(lock);
  EXPECT_TRUE(is_our_token(first)) << first;
  EXPECT_EQ(orph::locks_held(), 1);

  orph::unlock_file(hold);
  EXPECT_FALSE(testw::file_exists(lock));
  EXPECT_EQ(orph::locks_held(), 0);

  // Every lock gets a token of its own.
  hold = orph::get_access_hard(data);
  const std::string second = testw::read_file(lock);
  EXPECT_TRUE(is_our_token(second)) << second;
  EXPECT_NE(first, second);
  orph::unlock_file(hold);

  // Releasing a lock already released is no error.
  orph::unlock_file(hold);
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{});

  // Releasing it again leaves another program's lock alone.
  testw::write_file(lock, "");
  orph::unlock_file(hold);
  EXPECT_TRUE(testw::file_exists(lock));
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{"PLAYER.DAX"});
}

// The pid and the random part of the tokens are drawn once per process: a
// child forked after the parent's first lock draws its own, so that its
// tokens name it and none repeats one of the parent's.
TEST_F(LockTest, ForkedChildTokensCarryItsOwnPid) {
  GTEST_FLAG_SET(death_test_style, "fast");
  hold = orph::get_access_hard(data);
  const std::string parent = testw::read_file(lock);
  orph::unlock_file(hold);
  EXPECT_EXIT(
      {
        orph::lock_hold mine = orph::get_access_hard(data);
        const std::string child = testw::read_file(lock);
        orph::unlock_file(mine);
        _exit(is_our_token(child) && random_part(child) != random_part(parent) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{});
}

// Locks left behind (here spelled in lower case, as another system may
// have made them) are taken over: one whose token names a process of this
// machine, boot and pid namespace that has ended at once, one of unknown
// origin (another machine, another pid namespace, an older token that
// names no boot) only after it has stood unchanged for three seconds.
// Each take-over is logged with the lock's resolved path, one of a holder
// not known gone as a change that may be lost; the lock is made afresh
// with our token and deleted at the release.
TEST_F(LockTest, LeftBehindLocksAreTakenOverAndLogged) {
  const std::string stale = dir / "player.dax";
  const std::string lost = "): a change to " + data + " may be lost";
  const struct {
    const char* what;
    std::string bytes;
    double at_least;  // seconds the wait must last
    std::string message;  // after the lock's path
  } cases[] = {
      {"a program of this machine that has ended", ended_token("00c0ffee00c0ffee"), 0,
       "Lock of a program that has ended, taken over (" + stale + ")"},
      {"unknown origin", "left by a crash", 3.0, "Lock held too long, taken over (" + stale + lost},
      {"a program of another machine",
       "kidsweep elsewhere-" + host_name() + " 1 00c0ffee00c0ffee " + node(), 3.0,
       "Lock held too long, taken over (" + stale + lost},
      {"a program of another pid namespace",
       "kidsweep " + host_name() + " " + std::to_string(ended_pid()) + " 00c0ffee00c0ffee " +
           node().substr(0, 17) + "1",
       3.0, "Lock held too long, taken over (" + stale + lost},
      {"an older token that names no boot",
       "kidsweep " + host_name() + " " + std::to_string(ended_pid()) + " 00c0ffee00c0ffee", 3.0,
       "Lock held too long, taken over (" + stale + lost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((dir / "ORPHAN.ERR").c_str());
    testw::write_file(stale, c.bytes);
    const double t = timed_acquire(run.report, data, hold);
    EXPECT_GE(t, c.at_least);
    EXPECT_TRUE(is_our_token(testw::read_file(stale)));
    EXPECT_EQ(orph::locks_held(), 1);
    EXPECT_EQ(errors(), std::vector<std::string>{c.message});
    orph::unlock_file(hold);
    EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{"ORPHAN.ERR"});
  }
}

// A live holder that keeps its lock in use (made again or changed within
// every three seconds) is waited for, however long: the wait ends when it
// lets go, with no take-over, and a wait past three seconds is logged once.
TEST_F(LockTest, LiveHolderIsWaitedForAndNeverTakenOver) {
  testw::write_file(lock, "rival 0");
  std::atomic<bool> released{false};
  std::thread rival([&] {
    // Rewritten every 300 ms for 4.5 s (a holder at work), once replaced
    // by a new file (renamed over it, so it is never missing).
    for (int i = 1; i <= 15; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (i == 7) {
        testw::write_file(dir / "rival.tmp", "rival again");
        std::rename((dir / "rival.tmp").c_str(), lock.c_str());
      } else {
        testw::write_file(lock, "rival " + std::to_string(i));
      }
    }
    released = true;
    std::remove(lock.c_str());
  });
  const double t = timed_acquire(run.report, data, hold);
  const bool was_released = released;
  rival.join();
  EXPECT_TRUE(was_released) << "the lock was taken before its holder let go";
  EXPECT_GE(t, 4.5);
  EXPECT_TRUE(is_our_token(testw::read_file(lock)));
  const auto e = errors();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(std::regex_match(e[0], std::regex("Waited [0-9]+\\.[0-9] s for a lock held by another "
                                               "program \\(" + lock + "\\)")))
      << e[0];
}

// A lock that cannot be made (a directory in its place, a directory that
// does not exist) is given up without waiting, and reported once.
TEST_F(LockTest, UncreatableLockIsGivenUpAndReported) {
  testw::make_dir(lock);
  hold = take(data);
  EXPECT_EQ(hold.refused, orph::lock_refusal::not_a_file);
  EXPECT_EQ(orph::locks_held(), 0);
  hold = take(data);
  EXPECT_EQ(orph::locks_held(), 0);

  const orph::night_lock scoped(run.report, dir / "NO_SUCH_DIR/PLAYER.DAT");
  EXPECT_FALSE(scoped.held());
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "Unable to write " + lock + ": not a file; the access it guards is not made",
                          "Unable to write " + dir.path + "/NO_SUCH_DIR/PLAYER.DAX: No such file or directory"}));
}

// Another program makes the same lock in another spelling between our
// exclusive create and our look at the folder: ours is deleted, and the
// lock is taken as that program spells it once it is free (here it names
// a process that has ended).
int link_then_rival(int fd, const char* to);
std::string rival_spelling;
std::string rival_bytes;
bool rival_made = false;
int link_then_rival(int fd, const char* to) {
  const int r = pf::real_syscalls().link_fd(fd, to);
  if (!rival_made && r == 0 && std::string(to).ends_with("/PLAYER.DAX")) {
    rival_made = true;
    testw::write_file(rival_spelling, rival_bytes);
  }
  return r;
}

// Two programs judge the same left-behind lock at once: the other one
// removes it and makes its own between our look and our removal. Ours takes
// only the file that stood (renamed aside and compared), puts the other
// one's lock back, and takes that one over only on its own merits (here:
// its token names a process that has ended too).
std::string race_lock, race_bytes, put_back_bytes;
bool race_made = false;
int rename_then_rival(const char* from, const char* to) {
  if (!race_made && race_lock == from) {
    race_made = true;
    pf::real_syscalls().unlink(from);
    testw::write_file(race_lock, race_bytes);
  }
  return pf::real_syscalls().rename(from, to);
}
int link_and_look(const char* from, const char* to) {
  const int r = pf::real_syscalls().link(from, to);
  if (race_lock == to && put_back_bytes.empty()) put_back_bytes = testw::read_file(race_lock);
  return r;
}

TEST_F(LockTest, LockRemadeWhileJudgedStaleIsPutBack) {
  race_lock = lock;
  race_bytes = ended_token("0000000000000b0b");
  race_made = false;
  put_back_bytes.clear();
  testw::write_file(lock, ended_token("0000000000000a0a"));
  pf::sys.rename = rename_then_rival;
  pf::sys.link = link_and_look;
  hold = take(data);
  pf::sys = pf::real_syscalls();
  EXPECT_TRUE(race_made);
  EXPECT_EQ(put_back_bytes, race_bytes) << "the other program's new lock was not put back";
  EXPECT_TRUE(is_our_token(testw::read_file(lock)));
  EXPECT_EQ(errors(), std::vector<std::string>{"Lock of a program that has ended, taken over (" +
                                               lock + ")"});
  orph::unlock_file(hold);
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{"ORPHAN.ERR"});
}

TEST_F(LockTest, LockMadeMeanwhileInAnotherSpellingWins) {
  rival_spelling = dir / "player.dax";
  rival_bytes = ended_token("00c0ffee00c0ffee");
  rival_made = false;
  pf::sys.link_fd = link_then_rival;
  hold = take(data);
  pf::sys = pf::real_syscalls();
  EXPECT_TRUE(rival_made);
  EXPECT_EQ(orph::locks_held(), 1);
  EXPECT_FALSE(testw::file_exists(lock)) << "both spellings held";
  EXPECT_TRUE(is_our_token(testw::read_file(rival_spelling)));
  EXPECT_EQ(errors(), std::vector<std::string>{"Lock of a program that has ended, taken over (" +
                                               rival_spelling + ")"});
  orph::unlock_file(hold);
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{"ORPHAN.ERR"});
}

// The scoped hold finds its lock's directory case-blind once and keeps the
// path; the destructor releases, an early release() makes it do nothing.
TEST_F(LockTest, ScopedHoldTakesAndReleases) {
  testw::make_dir(dir / "Lord");
  const std::string real_lock = dir / "Lord/PLAYER.DAX";
  {
    const orph::night_lock hold(run.report, dir / "LORD/PLAYER.DAT");
    EXPECT_TRUE(hold.held());
    EXPECT_EQ(hold.lock_path(), real_lock);
    EXPECT_TRUE(is_our_token(testw::read_file(real_lock)));
    EXPECT_EQ(orph::locks_held(), 1);
  }
  EXPECT_FALSE(testw::file_exists(real_lock));
  EXPECT_EQ(orph::locks_held(), 0);

  orph::night_lock early(run.report, data);
  early.release();
  EXPECT_FALSE(early.held());
  EXPECT_FALSE(testw::file_exists(lock));
  // Someone else's lock appears; our second release must not touch it.
  testw::write_file(lock, "");
  early.release();
  EXPECT_TRUE(testw::file_exists(lock));
  EXPECT_FALSE(testw::file_exists(dir / "ORPHAN.ERR"));
}

// Another node takes our lock over while we hold it (rewrites it with its
// own token, empties it as a program that writes nothing does, or takes it
// and is already done with it). The release leaves the file as the other
// node has it and logs the fact; both entry points behave alike.
TEST_F(LockTest, LockTakenOverMidHoldIsLeftAloneAndLogged) {
  const struct {
    const char* what;
    bool rewrite;
    const char* bytes;  // what the other node leaves (when rewrite)
    const char* message;
  } cases[] = {
      {"rewritten", true, "NODE2 4711 0123456789abcdef", "Lock taken over by another program, left in place ("},
      {"emptied", true, "", "Lock emptied by another program, left in place ("},
      {"deleted", false, nullptr, "Lock deleted by another program while held ("},
  };
  for (const bool scoped : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (scoped ? " (scoped)" : " (get/unlock)"));
      std::remove((dir / "ORPHAN.ERR").c_str());
      {
        std::optional<orph::night_lock> scoped_hold;
        if (scoped)
          scoped_hold.emplace(run.report, data);
        else
          hold = take(data);
        ASSERT_TRUE(is_our_token(testw::read_file(lock)));
        if (c.rewrite)
          testw::write_file(lock, c.bytes);
        else
          std::remove(lock.c_str());
        if (!scoped) orph::report_lock_release(run.report, orph::unlock_file(hold));
      }
      EXPECT_EQ(orph::locks_held(), 0);
      EXPECT_EQ(testw::file_exists(lock), c.rewrite);
      if (c.rewrite) {
        EXPECT_EQ(testw::read_file(lock), c.bytes);
      }
      EXPECT_EQ(errors(), std::vector<std::string>{c.message + lock + "): a change to " + data +
                                                   " may be lost"});
      std::remove(lock.c_str());
    }
  }
}

TEST_F(LockTest, ReleaseAllDeletesOnlyLocksStillOurs) {
  const std::string queue = dir / "TAKE_KID.DAT";
  const std::string total = dir / "ORPHAN.DAT";
  const std::string foreign = dir / "VELMAR.USX";  // another program's lock
  testw::write_file(foreign, "");

  orph::get_access_hard(data);
  const orph::night_lock qhold(run.report, queue);
  orph::get_access_hard(total);
  EXPECT_EQ(orph::locks_held(), 3);
  testw::write_file(dir / "ORPHAN.DAX", "NODE2");  // taken over meanwhile

  orph::release_all_locks();
  EXPECT_EQ(orph::locks_held(), 0);
  EXPECT_EQ(testw::list_dir(dir.path), (std::vector<std::string>{"ORPHAN.DAX", "VELMAR.USX"}));
  EXPECT_EQ(testw::read_file(dir / "ORPHAN.DAX"), "NODE2");
}

// A scoped hold whose entry was released by release_all_locks() must not,
// at its own release, drop the entry of a newer lock that reuses the slot.
TEST_F(LockTest, StaleScopedHoldLeavesANewerLockAlone) {
  orph::night_lock old_hold(run.report, data);
  orph::release_all_locks();
  hold = orph::get_access_hard(data);
  const std::string token = testw::read_file(lock);
  old_hold.release();
  EXPECT_EQ(orph::locks_held(), 1);
  EXPECT_EQ(testw::read_file(lock), token);
}

// The night's stop and a fatal signal both leave no lock of ours behind.
TEST_F(LockTest, LocksAreRemovedWhenTheProgramEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        orph::get_access_hard(data);
        const orph::night_lock hold(run.report, dir / "TAKE_KID.DAT");
        orph::stop_program(run, 1);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{});

  EXPECT_EXIT(
      {
        orph::install_lock_cleanup();
        const orph::night_lock hold(run.report, data);
        raise(SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{});
}

// ---- a SIGTERM in the middle of making or deleting a lock --------------

// The file calls with a SIGTERM raised at one point of the lock's life:
// right after the lock file was created, or just before the release looks
// at its name or deletes it.
enum class gap { after_create, before_release_read, before_unlink };
gap armed_gap;
const char* armed_path = nullptr;

// The lock's path, or the name it is renamed aside to at its release.
bool is_armed(const char* path) {
  return armed_path != nullptr && std::strncmp(path, armed_path, std::strlen(armed_path)) == 0;
}

int link_then_signal(int fd, const char* to) {
  const int r = pf::real_syscalls().link_fd(fd, to);
  if (is_armed(to) && armed_gap == gap::after_create) raise(SIGTERM);
  return r;
}
// The release's first step moves the lock aside: the signal comes just
// before it.
int signal_then_move(const char* from, const char* to) {
  if (is_armed(from) && armed_gap == gap::before_release_read) raise(SIGTERM);
  return pf::real_syscalls().rename(from, to);
}
int signal_then_unlink(const char* path) {
  if (is_armed(path) && armed_gap == gap::before_unlink) raise(SIGTERM);
  return pf::real_syscalls().unlink(path);
}

TEST_F(LockTest, SignalWhileMakingOrDeletingALockLeavesNoLock) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const struct {
    const char* what;
    gap at;
  } cases[] = {
      {"after the create", gap::after_create},
      {"before the release looks at the lock", gap::before_release_read},
      {"before the delete", gap::before_unlink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : testw::list_dir(dir.path)) std::remove((dir / name).c_str());
    EXPECT_EXIT(
        {
          orph::install_lock_cleanup();
          armed_gap = c.at;
          armed_path = lock.c_str();
          pf::sys.link_fd = link_then_signal;
          pf::sys.rename = signal_then_move;
          pf::sys.unlink = signal_then_unlink;
          {
            const orph::night_lock hold(run.report, data);
          }
          // The signal is pending no longer than the lock call itself.
          std::this_thread::sleep_for(std::chrono::seconds(5));
          _exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{});
  }
}

}  // namespace

namespace {

// What the lock's name led to the moment it was made (the call that gave
// the file its name, looked at right after it).
std::string bytes_at_naming;
int link_and_read(int fd, const char* to) {
  const int r = pf::real_syscalls().link_fd(fd, to);
  if (r == 0) bytes_at_naming = testw::read_file(to);
  return r;
}

// A lock is never seen empty by its maker's fault: the name it is found
// by appears with the token already in it, so that a run killed while
// making it leaves no empty lock for the next night to wait on.
TEST_F(LockTest, ALockHasItsTokenWhenItsNameAppears) {
  bytes_at_naming = "(never named)";
  pf::sys.link_fd = link_and_read;
  hold = orph::get_access_hard(data);
  pf::sys = pf::real_syscalls();
  EXPECT_TRUE(is_our_token(bytes_at_naming)) << bytes_at_naming;
  EXPECT_EQ(testw::read_file(lock), bytes_at_naming);
}

// A lock held for more than a second is marked as in use every second (a
// new modification time), so that a node waiting for it never sees it
// stand unchanged for the three seconds after which it would take it
// over; one held briefly is left as it was made.
TEST_F(LockTest, ALockHeldLongIsTouchedEverySecond) {
  hold = orph::get_access_hard(data);
  struct stat made;
  ASSERT_EQ(::stat(lock.c_str(), &made), 0);
  // Three and a half seconds: the once-a-second refresh has passed the
  // hold's first second at least twice by then, however its second falls.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  struct stat now;
  ASSERT_EQ(::stat(lock.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, made.st_ino);
  EXPECT_TRUE(now.st_mtim.tv_sec > made.st_mtim.tv_sec + 1 ||
              (now.st_mtim.tv_sec == made.st_mtim.tv_sec + 1 && now.st_mtim.tv_nsec > made.st_mtim.tv_nsec))
      << "not touched since it was made";
  EXPECT_TRUE(is_our_token(testw::read_file(lock)));
  orph::unlock_file(hold);
  EXPECT_FALSE(testw::file_exists(lock));
}

}  // namespace

namespace {

ssize_t no_room(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

// A token that cannot be written makes no lock: a lock without its token
// would be one no other run could tell from a DOS node's. The failure is
// reported like any failed write, the access is not made, and nothing is
// left behind.
TEST_F(LockTest, ATokenThatCannotBeWrittenMakesNoLock) {
  pf::sys.write = no_room;
  hold = take(data);
  pf::sys = pf::real_syscalls();
  EXPECT_EQ(orph::locks_held(), 0);
  EXPECT_EQ(errors(), std::vector<std::string>{"Unable to write " + lock + ": No space left on device"});
  EXPECT_EQ(testw::list_dir(dir.path), std::vector<std::string>{"ORPHAN.ERR"});
}

}  // namespace
