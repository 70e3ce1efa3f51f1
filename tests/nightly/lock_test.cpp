// kidsweep against rival programs that hold lock files: waiting, taking
// over a lock that is never released, and a stop by signal while waiting.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

TEST(KidsweepLocks, WaitsForARivalsLockAndThenProceeds) {
  nw::world w;
  one_unfit_player(w);
  const std::string rival = w.lord + "PLAYER.DAX";
  testw::write_file(rival, "");
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::remove(rival.c_str());
  });
  const auto t0 = clock_type::now();
  const auto r = w.run();
  const double took = seconds_since(t0);
  releaser.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_GE(took, 1.4) << "did not wait for the rival";
  // It went on after the rival's release, not by taking the lock over: a
  // take-over would be logged. (Wall time alone is no proof on a busy
  // machine.)
  EXPECT_EQ(w.file("orphan/ORPHAN.ERR").find("taken over"), std::string::npos);
  EXPECT_LT(took, 6.0) << "waited far past the rival's release";
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"), whole_night_log());
  EXPECT_TRUE(w.lock_files().empty());
}

TEST(KidsweepLocks, TakesOverALockThatIsNeverReleased) {
  nw::world w;
  one_unfit_player(w);
  testw::write_file(w.lord + "PLAYER.DAX", "");
  const auto t0 = clock_type::now();
  const auto r = w.run();
  const double took = seconds_since(t0);
  EXPECT_EQ(r.status, 0);
  EXPECT_GE(took, 2.9) << "took the lock over before three waits";
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"), whole_night_log());
  EXPECT_EQ(w.file("lord/MAIL0.DAT"), nw::mail(7, 1));
  EXPECT_EQ(w.file("orphan/ORPHAN.ERR"),
            nw::log_text({"Lock held too long, taken over (" + w.lord + "PLAYER.DAX)"}));
  EXPECT_TRUE(w.lock_files().empty()) << w.lock_files().front();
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

// Waits up to timeout_s until the census is logged and the examination
// holds PLAYER.DAX (it waits there for the rival's VELMAR.USX at the first
// unfit player).
bool examination_holds_player_lock(const nw::world& w, double timeout_s) {
  const auto t0 = clock_type::now();
  while (seconds_since(t0) < timeout_s) {
    if (w.file("orphan/ORPHAN.LOG").find("[Rec = 2]") != std::string::npos &&
        w.has("lord/PLAYER.DAX"))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Another node takes the night's PLAYER.DAX over while the examination
// holds it (the examination is kept waiting on a rival's VELMAR.USX, which
// it takes over after three seconds). The night leaves the other node's
// lock in place at its release and logs that; the transfer then waits for
// that lock, takes it over in turn, and the night's work is whole.
TEST(KidsweepLocks, LockTakenOverByAnotherNodeIsNotDeleted) {
  nw::world w;
  one_unfit_player(w);
  testw::write_file(w.orph + "VELMAR.USX", "");
  const std::string player_lock = w.lord + "PLAYER.DAX";
  const std::string node2 = "NODE2 812 00c0ffee00c0ffee";
  std::string night_token;
  const auto t0 = clock_type::now();
  std::thread other_node([&] {
    if (!examination_holds_player_lock(w, 2.5)) return;
    night_token = testw::read_file(player_lock);
    testw::write_file(player_lock, node2);
  });
  const auto r = w.run();
  const double took = seconds_since(t0);
  other_node.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(night_token.rfind("kidsweep ", 0), 0u) << "the night's lock holds no token: " << night_token;
  EXPECT_GE(took, 5.9) << "two take-overs take two times three seconds";
  EXPECT_EQ(w.file("orphan/ORPHAN.ERR"),
            nw::log_text({"Lock held too long, taken over (" + w.orph + "VELMAR.USX)",
                          "Lock taken over by another program, left in place (" + player_lock + ")",
                          "Lock held too long, taken over (" + player_lock + ")"}));
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"), whole_night_log());
  EXPECT_EQ(w.file("lord/MAIL0.DAT"), nw::mail(7, 1));
  EXPECT_TRUE(w.lock_files().empty()) << w.lock_files().front();
}

TEST(KidsweepLocks, SignalWhileWaitingLeavesNoLockOfOurs) {
  nw::world w;
  one_unfit_player(w);
  const std::string rival = w.orph + "VELMAR.USX";
  testw::write_file(rival, "");
  const pid_t pid = start_kidsweep(w.root);
  ASSERT_GT(pid, 0);

  const bool held = examination_holds_player_lock(w, 2.5);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(held) << "the night never held PLAYER.DAX while waiting";
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << "status " << st;
  EXPECT_FALSE(w.has("lord/PLAYER.DAX"));
  EXPECT_TRUE(w.has("orphan/VELMAR.USX")) << "the rival's lock was removed";
  EXPECT_EQ(w.lock_files(), std::vector<std::string>{"orphan/VELMAR.USX"});
  EXPECT_FALSE(w.has("lord/MAIL0.DAT"));
}

}  // namespace
