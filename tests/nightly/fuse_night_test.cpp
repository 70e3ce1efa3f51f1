// The real kidsweep on a FUSE mount (bindfs) of the world, while another
// node works on the same folders through another path: the folder under
// the mount. Nothing it does there reaches this machine's change
// notifications for the mount, so the night can only know of it by asking
// the file system: a mail file it makes in lower case is appended to (never
// a second mail file beside it), and a lock it holds in lower case is
// waited for.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>

#include "night_world.h"
#include "support/fuse_mount.h"

namespace {

// Waits until `name` goes from folder `dir` (a change the bindfs daemon
// makes there for the night: deleted, or renamed to a hidden name to be
// deleted at its close, as a FUSE daemon does with a file deleted while it
// is open); false after a minute.
bool wait_for_removal(int fd, const std::string& name) {
  alignas(inotify_event) char buf[8192];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    for (ssize_t at = 0; at < n;) {
      inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      const std::string got = ev.len ? std::string(buf + at + sizeof ev) : "";
      at += static_cast<ssize_t>(sizeof ev + ev.len);
      if ((ev.mask & (IN_DELETE | IN_MOVED_FROM)) && got == name) return true;
    }
  }
  return false;
}

TEST(FuseNight, ChangesMadeThroughAnotherPathAreSeen) {
  nw::world w;
  testw::temp_dir outside;
  ftest::fuse_mount m(w.root, outside.path + "/mnt");
  if (!m.ok) GTEST_SKIP() << "no FUSE mount: " << m.why_not;
  const std::string lord = m.mnt + "/lord/", orph = m.mnt + "/orphan/";
  w.config(static_cast<int16_t>(testw::today_day() % 31 + 1), 1, lord, orph);
  // Three unfit players; no account, so none can bribe.
  w.players({nw::rec("Ann", "Ann A", 1, 5), nw::rec("Bob", "Bob B", 1, 5), nw::rec("Cy", "Cy C", 1, 5)});
  w.accounts({});
  w.total(0);
  // Player 1 already has mail, in lower case, made by the other node.
  testw::write_file(w.lord + "mail1.dat", "old\r\n");

  // The other node holds the account file's lock in lower case when the
  // night begins. Its token names a live process of this machine, and it
  // is touched while held, as a live holder's lock is.
  const std::string held = w.orph + "velmar.usx";
  char host[65] = {};
  ::gethostname(host, sizeof host - 1);
  testw::write_file(held, "rival " + std::string(host) + " " + std::to_string(::getpid()) + " 0123456789abcdef");
  std::atomic<bool> holding{true};
  std::thread toucher([&] {
    while (holding) {
      ::utimensat(AT_FDCWD, held.c_str(), nullptr, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, w.orph.c_str(), IN_DELETE | IN_MOVED_FROM), 0);

  testw::run_result night;
  std::thread run([&] { night = testw::run_program(KIDSWEEP_BIN, {}, m.mnt, "", 120); });
  // The night made its own VELMAR.USX, saw the other spelling right after
  // and took its own away: it now waits, before player 0's account.
  const bool waiting = wait_for_removal(watch, "VELMAR.USX");
  std::string queue_meanwhile = "?";
  if (waiting) {
    queue_meanwhile = w.has("orphan/TAKE_KID.DAT") ? w.file("orphan/TAKE_KID.DAT") : "";
    // Player 0's mail, made by the other node while the night waits.
    testw::write_file(w.lord + "mail0.dat", "older\r\n");
  }
  holding = false;
  toucher.join();
  ::unlink(held.c_str());
  run.join();
  ::close(watch);

  ASSERT_TRUE(waiting) << "the night never tried the account file's lock";
  ASSERT_EQ(night.status, 0) << night.err;
  // Nothing was queued while the other node held the lock.
  EXPECT_EQ(queue_meanwhile, "");
  // Mail appended to the files in lower case, none made beside them.
  EXPECT_EQ(w.file("lord/mail0.dat"), "older\r\n" + nw::mail(5, 3));
  EXPECT_EQ(w.file("lord/mail1.dat"), "old\r\n" + nw::mail(5, 3));
  EXPECT_EQ(w.file("lord/MAIL2.DAT"), nw::mail(5, 3));
  for (const char* twin : {"lord/MAIL0.DAT", "lord/MAIL1.DAT", "lord/mail2.dat"})
    EXPECT_FALSE(w.has(twin)) << twin;
  const std::string pdat = w.file("lord/PLAYER.DAT");
  for (size_t r = 0; r < 3; ++r) EXPECT_EQ(nw::kids_of(pdat, r), 2) << r;
  EXPECT_FALSE(w.has("orphan/velmar.usx"));
  EXPECT_FALSE(w.has("orphan/VELMAR.USX"));
}

}  // namespace
