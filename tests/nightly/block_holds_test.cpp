// The real kidsweep takes each lock once for a block of work, not once for
// each player: a worst night of 1,000 players (each unfit, each queued,
// each losing children and mailed) makes each of the four locks a few
// times, where taking a lock around every access made each of them at
// least once a player.
//
// The lock files are counted from outside, by the change notifications of
// the folders they are made in: a lock gets its name by a link or a create
// (IN_CREATE) and gives it up by a move aside (IN_MOVED_FROM). The watches
// are placed before the night starts and read after it ends, so no event
// depends on when it is read.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "support/world.h"

namespace {

struct lock_events {
  int made = 0;      // the lock's name came into being
  int released = 0;  // it was moved aside or deleted
};

// Reads every event queued on fd into the counts of the locks named in
// `out` (by folder and name); false when the queue overflowed (events were
// lost, so the counts would be too low).
bool drain(int fd, const std::map<int, std::string>& folders, std::map<std::string, lock_events>& out) {
  alignas(inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return true;
    for (ssize_t at = 0; at < n;) {
      inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      const std::string name = ev.len ? std::string(buf + at + sizeof ev) : "";
      at += static_cast<ssize_t>(sizeof ev + ev.len);
      if (ev.mask & IN_Q_OVERFLOW) return false;
      const auto f = folders.find(ev.wd);
      if (f == folders.end()) continue;
      const auto e = out.find(f->second + name);
      if (e == out.end()) continue;
      if (ev.mask & IN_CREATE) ++e->second.made;
      if (ev.mask & (IN_MOVED_FROM | IN_DELETE)) ++e->second.released;
    }
  }
}

TEST(BlockHolds, EachLockIsTakenOnceABlockOfPlayersNotOnceAPlayer) {
  constexpr int players = 1000;
  testw::temp_dir top;
  const std::string root = top.path + "/w";
  const auto made = testw::run_program(
      MKWORLD_BIN, {root, "--players", std::to_string(players), "--mix", "worst"}, top.path);
  ASSERT_EQ(made.status, 0) << made.err;

  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::map<int, std::string> folders;
  for (const char* sub : {"lord/", "orphan/"}) {
    const int wd = ::inotify_add_watch(fd, (root + "/" + sub).c_str(),
                                       IN_CREATE | IN_MOVED_FROM | IN_DELETE);
    ASSERT_GE(wd, 0) << sub;
    folders[wd] = sub;
  }
  const auto night = testw::run_program(KIDSWEEP_BIN, {}, root, "", 300);
  std::map<std::string, lock_events> locks = {
      {"lord/PLAYER.DAX", {}}, {"orphan/VELMAR.USX", {}}, {"orphan/TAKE_KID.DAX", {}},
      {"orphan/ORPHAN.DAX", {}}};
  const bool whole = drain(fd, folders, locks);
  ::close(fd);

  ASSERT_EQ(night.status, 0) << night.err;
  ASSERT_TRUE(whole) << "the change notifications overflowed";
  // Every player lost children and got a letter: the work was done.
  const std::string log = testw::read_file(root + "/orphan/ORPHAN.LOG");
  size_t took = 0;
  for (size_t at = log.find("Took "); at != std::string::npos; at = log.find("Took ", at + 1)) ++took;
  EXPECT_EQ(took, static_cast<size_t>(players));

  // A block holds up to 4,096 records and ends sooner only after 50 ms
  // under its hold, so a night of 1,000 players takes each lock once or
  // twice in each phase that needs it; 20 leaves room for a machine many
  // times slower than a desk's, and is 50 times below one take a player.
  for (const auto& [lock, e] : locks) {
    SCOPED_TRACE(lock);
    EXPECT_GE(e.made, 1);
    EXPECT_LE(e.made, 20);
    EXPECT_EQ(e.released, e.made) << "a hold left standing";
  }
}

}  // namespace
