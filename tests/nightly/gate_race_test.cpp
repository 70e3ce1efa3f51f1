// Many starts of the real kidsweep at once on one world (cron and a BBS
// scheduler both set up, or two machines sharing the folder): exactly one
// of them runs the night, the others find the day used up.
//
// The race happens by construction: the test holds ORPHAN.CFX (the gate's
// lock) while it starts them, and lets go only once every one of them has
// shown its start-up lines, which a run writes to a pipe only when it
// begins to wait (here: at the gate, the test's lock in its way). They are
// then all waiting for the same lock at the moment it is released.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "night_world.h"
#include "support/world.h"

namespace {

using nw::rec;

struct start {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output
  std::string text;
  int status = -1;
};

start spawn(const std::string& cwd) {
  int p[2];
  if (pipe(p) != 0) return {};
  start s;
  s.pid = fork();
  if (s.pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0);
    dup2(p[1], 1);
    dup2(nul, 2);
    close(p[0]);
    close(p[1]);
    execl(KIDSWEEP_BIN, KIDSWEEP_BIN, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  s.out = p[0];
  return s;
}

// Reads what the runs write until pred holds for each, or every pipe has
// ended; a minute at most.
template <class Pred>
bool read_until(std::vector<start>& runs, Pred pred) {
  const auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    bool all = true;
    std::vector<pollfd> fds;
    for (auto& r : runs) {
      if (pred(r)) continue;
      all = false;
      if (r.out >= 0) fds.push_back({r.out, POLLIN, 0});
    }
    if (all) return true;
    if (fds.empty() || std::chrono::steady_clock::now() - t0 > std::chrono::seconds(60)) return false;
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (auto& r : runs) {
      if (r.out < 0) continue;
      for (const auto& f : fds) {
        if (f.fd != r.out || !(f.revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        const ssize_t n = read(r.out, buf, sizeof buf);
        if (n > 0) {
          r.text.append(buf, static_cast<size_t>(n));
        } else {
          close(r.out);
          r.out = -1;
        }
      }
    }
  }
}

size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(KidsweepGate, OfManyStartsAtOnceExactlyOneRunsTheNight) {
  constexpr int trials = 5;
  constexpr int starts = 6;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // Alice is unfit with no account, Dave unfit and bribing.
    nw::world w;
    w.due_config();
    w.players({rec("Alice", "Alice Real", 3, 7), rec("Bob", "Bob Real", 1, 20, 1),
               rec("Dave", "Dave Real", 5, 14)});
    w.accounts({testw::acct_image(2, 12000)});
    w.total(10);

    std::vector<start> runs;
    {
      nw::live_lock gate(w.root + "/ORPHAN.CFX");
      for (int i = 0; i < starts; ++i) runs.push_back(spawn(w.root));
      const bool all_waiting =
          read_until(runs, [](const start& r) { return r.text.find("ANSI.SYS is ") != std::string::npos; });
      ASSERT_TRUE(all_waiting) << "not every start reached the gate";
    }
    ASSERT_TRUE(read_until(runs, [](const start& r) { return r.out < 0; }));
    int nights = 0, done = 0;
    for (auto& r : runs) {
      ASSERT_EQ(waitpid(r.pid, &r.status, 0), r.pid);
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.text;
      nights += r.text.find("Velmar has taken") != std::string::npos;
      done += r.text.find("Done for the day.....") != std::string::npos;
    }
    EXPECT_EQ(nights, 1);
    EXPECT_EQ(done, starts - 1);

    // One night's work: Dave charged once, Alice's surplus taken once, one
    // letter, one closing line.
    const std::string log = w.file("orphan/ORPHAN.LOG");
    EXPECT_EQ(count_of(log, "Total Kids in Orphanage = 11       New Kids = 1"), 1u) << log;
    EXPECT_EQ(count_of(log, "Dave has bribed."), 1u) << log;
    EXPECT_EQ(orph::get_u32(reinterpret_cast<const uint8_t*>(w.file("orphan/VELMAR.USR").data()) + 95),
              7000u);
    const std::string pdat = w.file("lord/PLAYER.DAT");
    EXPECT_EQ(nw::kids_of(pdat, 0), 6);
    EXPECT_EQ(nw::kids_of(pdat, 2), 14);
    EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(11));
    EXPECT_EQ(w.file("lord/MAIL0.DAT"), nw::mail(7, 1));
    EXPECT_TRUE(w.lock_files().empty()) << w.lock_files().front();
  }
}

}  // namespace
