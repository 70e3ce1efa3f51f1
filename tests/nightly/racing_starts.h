// Many starts of the real kidsweep at once on one world, and what one
// night's work leaves in it.
//
// The race happens by construction: the test holds ORPHAN.CFX (the gate's
// lock) while it starts them, and lets go only once every one of them has
// shown its start-up lines, which a run writes to its pipe only when it
// begins to wait (here: at the gate, the test's lock in its way). They are
// then all waiting for the same lock at the moment it is released.
#pragma once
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

namespace race {

struct start {
  pid_t pid = -1;
  int out = -1;  // read end of its standard output and standard error
  std::string text;
  int status = -1;
};

// Starts argv (argv[0] looked up in PATH) in cwd, its output to a pipe.
inline start spawn(const std::string& cwd, const std::vector<std::string>& argv) {
  int p[2];
  if (pipe(p) != 0) return {};
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  start s;
  s.pid = fork();
  if (s.pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0);
    dup2(p[1], 1);
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    execvp(args[0], args.data());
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

inline size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Starts each command in cwd while the test holds the gate's lock there,
// lets go once all of them wait for it, and gathers their output and
// statuses in runs.
inline void race_at_the_gate(const std::string& cwd, const std::vector<std::vector<std::string>>& commands,
                             std::vector<start>& runs) {
  runs.clear();
  {
    nw::live_lock gate(cwd + "/ORPHAN.CFX");
    for (const auto& c : commands) runs.push_back(spawn(cwd, c));
    const bool all_waiting =
        read_until(runs, [](const start& r) { return r.text.find("ANSI.SYS is ") != std::string::npos; });
    if (!all_waiting) {
      for (auto& r : runs) kill(r.pid, SIGKILL);
      for (auto& r : runs) waitpid(r.pid, &r.status, 0);
      FAIL() << "not every start reached the gate";
    }
  }
  ASSERT_TRUE(read_until(runs, [](const start& r) { return r.out < 0; }));
  for (auto& r : runs) ASSERT_EQ(waitpid(r.pid, &r.status, 0), r.pid);
}

// The world the starts race on (its folders as the night reaches them:
// lord and orph, by default as on disk). Alice is unfit with no account,
// Dave unfit and bribing.
inline void race_world(nw::world& w, const std::string& lord = "", const std::string& orph = "") {
  w.config(static_cast<int16_t>(testw::today_day() % 31 + 1), 1, lord, orph);
  w.players({nw::rec("Alice", "Alice Real", 3, 7), nw::rec("Bob", "Bob Real", 1, 20, 1),
             nw::rec("Dave", "Dave Real", 5, 14)});
  w.accounts({testw::acct_image(2, 12000)});
  w.total(10);
}

// Of the runs, exactly one ran the night and the others found the day used
// up; race_world's world shows one night's work: Dave charged once,
// Alice's surplus taken once, one letter, one closing line, no lock left.
// Returns the number of runs that ran the night.
inline int expect_one_nights_work(const nw::world& w, std::vector<start>& runs) {
  int nights = 0, done = 0;
  for (auto& r : runs) {
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.text;
    nights += r.text.find("Velmar has taken") != std::string::npos;
    done += r.text.find("Done for the day.....") != std::string::npos;
  }
  EXPECT_EQ(nights, 1);
  EXPECT_EQ(done, static_cast<int>(runs.size()) - 1);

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
  return nights;
}

}  // namespace race
