// kidsweep against rival programs that hold lock files: waiting, taking
// over a lock that is never released, and a stop by signal while waiting.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "night_world.h"
#include "support/world.h"

namespace {

using nw::rec;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// A world with one unfit player, so that every lock of the night is taken.
void one_unfit_player(nw::world& w) {
  w.due_config();
  w.players({rec("Alice", "Alice Real", 3, 7), rec("Bob", "Bob Real", 1, 2, 1)});
  w.accounts({testw::acct_image(1, 100)});
  w.total(0);
}

std::string whole_night_log() {
  return nw::log_text({"[Rec = 2] [Players = 2] [Kids = 9] [NPCs = 0] [UnUsed = 0]",
                       "Took 1 kids from Alice", "Total Kids in Orphanage = 1       New Kids = 1"});
}

// The error log without the lines that only say how long a wait lasted
// (a busy machine may make any wait long).
std::string without_waits(const std::string& log) {
  std::string out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find("\r\n", pos);
    end = end == std::string::npos ? log.size() : end + 2;
    const std::string line = log.substr(pos, end - pos);
    if (line.find(" : Waited ") == std::string::npos) out += line;
    pos = end;
  }
  return out;
}

// Runs the night in a thread; the test goes on beside it.
struct night_in_thread {
  testw::run_result r;
  std::thread t;
  explicit night_in_thread(const nw::world& w) : t([this, &w] { r = w.run(); }) {}
  testw::run_result wait() {
    t.join();
    return r;
  }
};

// The night waits for a rival's PLAYER.DAX at its gate (it holds
// ORPHAN.CFX meanwhile) and goes on when the rival lets go: no take-over,
// the night's work whole.
TEST(KidsweepLocks, WaitsForARivalsLockAndThenProceeds) {
  nw::world w;
  one_unfit_player(w);
  nw::live_lock rival(w.lord + "PLAYER.DAX");
  night_in_thread night(w);
  const bool waiting = nw::wait_for_file(w.root + "/ORPHAN.CFX");
  rival.release();
  const auto r = night.wait();
  ASSERT_TRUE(waiting) << "the night never held its gate";
  EXPECT_EQ(r.status, 0) << r.err;
  if (w.has("orphan/ORPHAN.ERR")) {
    EXPECT_EQ(without_waits(w.file("orphan/ORPHAN.ERR")), nw::log_text({}));
  }
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"), whole_night_log());
  EXPECT_TRUE(w.lock_files().empty());
}

// A lock left behind is taken over: one of unknown origin after it stood
// unchanged for three seconds, one whose token names a process of this
// machine, boot and pid namespace that has ended at once (no three
// seconds' wait is needed to tell). Each take-over is logged and the
// night's work is whole; one of a holder not known gone may have cost
// that holder a change, which the night says with status 2.
TEST(KidsweepLocks, TakesOverALockWhoseHolderIsGone) {
  const struct {
    const char* what;
    std::string bytes;
    double at_least;
    const char* message;
    bool outstayed;
  } cases[] = {
      {"unknown origin", "", 3.0, "Lock held too long, taken over (", true},
      {"a program of this machine that has ended", testw::ended_token("kidsweep", "00c0ffee00c0ffee"),
       0, "Lock of a program that has ended, taken over (", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nw::world w;
    one_unfit_player(w);
    testw::write_file(w.lord + "PLAYER.DAX", c.bytes);
    const auto t0 = clock_type::now();
    const auto r = w.run();
    const double took = seconds_since(t0);
    EXPECT_EQ(r.status, c.outstayed ? 2 : 0) << r.err;
    EXPECT_GE(took, c.at_least);
    EXPECT_EQ(w.file("orphan/ORPHAN.LOG"), whole_night_log());
    EXPECT_EQ(w.file("lord/MAIL0.DAT"), nw::mail(7, 1));
    const std::string lost =
        c.outstayed ? ": a change to " + w.lord + "PLAYER.DAT may be lost" : std::string();
    EXPECT_EQ(without_waits(w.file("orphan/ORPHAN.ERR")),
              nw::log_text({c.message + w.lord + "PLAYER.DAX)" + lost}));
    EXPECT_TRUE(w.lock_files().empty()) << w.lock_files().front();
  }
}

// Starts kidsweep in cwd with no terminal and its output thrown away.
pid_t start_kidsweep(const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0);
    dup2(nul, 1);
    dup2(nul, 2);
    execl(KIDSWEEP_BIN, KIDSWEEP_BIN, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Another node takes the night's ORPHAN.CFX over while the night holds it
// (the night is kept at its gate by a rival's PLAYER.DAX). The night leaves
// the other node's lock in place at its release and logs that, and its
// work is whole; since the other node may have changed ORPHAN.CFG in the
// meantime, the night says so with status 2.
TEST(KidsweepLocks, LockTakenOverByAnotherNodeIsNotDeleted) {
  nw::world w;
  one_unfit_player(w);
  const std::string gate_lock = w.root + "/ORPHAN.CFX";
  const std::string node2 = "NODE2 elsewhere 812 00c0ffee00c0ffee";
  nw::live_lock rival(w.lord + "PLAYER.DAX");
  night_in_thread night(w);
  const bool waiting = nw::wait_for_file(gate_lock);
  const std::string night_token = waiting ? testw::read_file(gate_lock) : "";
  if (waiting) testw::write_file(gate_lock, node2);
  rival.release();
  const auto r = night.wait();
  ASSERT_TRUE(waiting) << "the night never held its gate";
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(night_token.rfind("kidsweep ", 0), 0u) << "the night's lock holds no token: " << night_token;
  EXPECT_EQ(without_waits(w.file("orphan/ORPHAN.ERR")),
            nw::log_text({"Lock taken over by another program, left in place (" + gate_lock +
                          "): a change to " + w.root + "/ORPHAN.CFG may be lost"}));
  EXPECT_EQ(w.file("ORPHAN.CFX"), node2);
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"), whole_night_log());
  EXPECT_EQ(w.file("lord/MAIL0.DAT"), nw::mail(7, 1));
  EXPECT_EQ(w.lock_files(), std::vector<std::string>{"ORPHAN.CFX"});
}

// A SIGTERM while the night waits at its gate: its own lock goes, the
// rival's stays, and the day is not used up.
TEST(KidsweepLocks, SignalWhileWaitingLeavesNoLockOfOurs) {
  nw::world w;
  one_unfit_player(w);
  const std::string cfg = w.file("ORPHAN.CFG");
  nw::live_lock rival(w.lord + "PLAYER.DAX");
  const pid_t pid = start_kidsweep(w.root);
  ASSERT_GT(pid, 0);
  const bool waiting = nw::wait_for_file(w.root + "/ORPHAN.CFX");
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(waiting) << "the night never held its gate";
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << "status " << st;
  EXPECT_EQ(w.lock_files(), std::vector<std::string>{"lord/PLAYER.DAX"});
  rival.release();
  EXPECT_TRUE(w.lock_files().empty());
  EXPECT_EQ(w.file("ORPHAN.CFG"), cfg);
  EXPECT_FALSE(w.has("lord/MAIL0.DAT"));
}

}  // namespace

namespace {

// The day gate's lock cannot be made when its token cannot be written (a
// full disk): the night stops with status 1 before it records the day,
// naming the lock and the reason, so the next start, once there is room,
// runs the night.
TEST(KidsweepLocks, AGateLockWithoutItsTokenRunsNoNight) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  nw::world w;
  one_unfit_player(w);
  const std::string full = w.root + "/full";
  testw::make_dir(full);
  if (std::system(("mount -t tmpfs -o size=64k,mode=0755 tmpfs " + full + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs mount here";
  // The start folder on the tmpfs, holding ORPHAN.CFG; then the tmpfs
  // filled to its last page.
  testw::write_file(full + "/ORPHAN.CFG", testw::read_file(w.root + "/ORPHAN.CFG"));
  {
    const int fd = ::open((full + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string page(4096, 'x');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    ::close(fd);
  }
  const std::string before = testw::read_file(full + "/ORPHAN.CFG");
  const auto r = testw::run_program(KIDSWEEP_BIN, {}, full);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Unable to write " + full + "/ORPHAN.CFX: No space left on device"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(testw::read_file(full + "/ORPHAN.CFG"), before) << "the day was recorded";
  EXPECT_EQ(testw::list_dir(full), (std::vector<std::string>{"ORPHAN.CFG", "filler"}));
  EXPECT_FALSE(w.has("lord/MAIL0.DAT"));
  EXPECT_EQ(std::system(("umount " + full).c_str()), 0);
}

}  // namespace

namespace {

// A night killed while it writes a lock's token (here its first write,
// the day gate's) leaves no empty lock behind: the lock had no name yet.
// So the next start finds nothing to wait on and takes nothing over.
TEST(KidsweepLocks, ANightKilledWhileMakingALockLeavesNone) {
  nw::world w;
  one_unfit_player(w);
  testw::run_result killed;
  {
    testw::env_var f("ORPH_FAULT", "write:1:0");
    killed = w.run({"-q"});
  }
  EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  EXPECT_EQ(w.lock_files(), std::vector<std::string>{});
  const auto next = w.run({"-q"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_FALSE(w.has("orphan/ORPHAN.ERR")) << w.file("orphan/ORPHAN.ERR");
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"), whole_night_log());
}

}  // namespace
