// Whole writes and reads on a descriptor: where they write, what a short
// write and a failed call leave, and which calls the fault seam reaches.
#include "platform/fdio.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "platform/sysio.h"
#include "tests/platform/helpers.h"

namespace {

struct fault_guard {
  explicit fault_guard(const pf::fault& f) { pf::install_fault(f); }
  ~fault_guard() { pf::clear_fault(); }
};

TEST(WriteAll, WritesAtTheOffsetOrWhereTheDescriptorStands) {
  struct row {
    const char* what;
    int flags;
    int64_t offset;
    std::string expect;  // the file after "abcdef" and then "XY" were written
  } rows[] = {
      {"at an offset", O_RDWR, 2, "abXYef"},
      {"past the end: the gap is zeros", O_RDWR, 8, std::string("abcdef\0\0XY", 10)},
      {"where the descriptor stands", O_RDWR, -1, "abcdefXY"},
      {"append mode: at the end", O_RDWR | O_APPEND, -1, "abcdefXY"},
  };
  for (const row& r : rows) {
    ptest::scratch s;
    s.file("f", "");
    const int fd = ::open((s / "f").c_str(), r.flags);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pf::write_all(fd, "abcdef", 6), 6u) << r.what;
    EXPECT_EQ(pf::write_all(fd, "XY", 2, {.offset = r.offset}), 2u) << r.what;
    ::close(fd);
    EXPECT_EQ(ptest::slurp(s / "f"), r.expect) << r.what;
  }
}

// A file size limit makes the system take part of a write and refuse the
// rest: the loop goes on after the short write and counts what was taken.
TEST(WriteAll, GoesOnAfterAShortWriteAndCountsWhatWasTaken) {
  ptest::scratch s;
  s.file("f", "");
  const int fd = ::open((s / "f").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  struct rlimit was;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  struct rlimit small = was;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string bytes(150, 'x');
  errno = 0;
  const size_t n = pf::write_all(fd, bytes.data(), bytes.size());
  const int err = errno;
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::sigaction(SIGXFSZ, &old, nullptr);
  ::close(fd);
  EXPECT_EQ(n, 100u);
  EXPECT_EQ(err, EFBIG);
  EXPECT_EQ(ptest::slurp(s / "f"), std::string(100, 'x'));
}

TEST(WriteAll, TheSeamReachesItUnlessDirect) {
  ptest::scratch s;
  s.file("f", "");
  const int fd = ::open((s / "f").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  {
    const fault_guard g({pf::sys_kind::write, 1, EIO, true});
    errno = 0;
    EXPECT_EQ(pf::write_all(fd, "abc", 3), 0u);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(pf::write_all(fd, "abc", 3, {.offset = 0}), 0u);
    EXPECT_EQ(pf::calls_made(pf::sys_kind::write), 2);
    EXPECT_EQ(pf::write_all(fd, "def", 3, {.direct = true}), 3u);
    EXPECT_EQ(pf::write_all(fd, "D", 1, {.offset = 0, .direct = true}), 1u);
    EXPECT_EQ(pf::calls_made(pf::sys_kind::write), 2);
  }
  ::close(fd);
  EXPECT_EQ(ptest::slurp(s / "f"), "Def");
}

TEST(WriteAll, AFullDeviceIsNoSuccess) {
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  errno = 0;
  EXPECT_EQ(pf::write_all(fd, "abc", 3), 0u);
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
}

// A non-blocking pipe that nobody reads: what fits goes in, then the wait
// for room runs out and the rest is given up with EAGAIN, no hang.
TEST(WriteAll, GivesUpOnADescriptorThatTakesNothingForASecond) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::fcntl(p[1], F_SETFL, O_NONBLOCK);
  const int room = ::fcntl(p[1], F_GETPIPE_SZ);
  ASSERT_GT(room, 0);
  const std::string bytes(static_cast<size_t>(room) * 2, 'p');
  errno = 0;
  const size_t n = pf::write_all(p[1], bytes.data(), bytes.size(), {.direct = true});
  const int err = errno;
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_EQ(n, static_cast<size_t>(room));
  EXPECT_EQ(err, EAGAIN);
}

TEST(ReadAll, ReadsTheRangeWholeShortOnlyAtTheEnd) {
  ptest::scratch s;
  s.file("f", "0123456789");
  const int fd = ::open((s / "f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[16] = {};
  EXPECT_EQ(pf::read_all(fd, buf, 4, 3), 4);
  EXPECT_EQ(std::string(buf, 4), "3456");
  EXPECT_EQ(pf::read_all(fd, buf, 16, 6), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(pf::read_all(fd, buf, 4, 10), 0);
  // From where the descriptor stands, which the positioned reads left alone.
  EXPECT_EQ(pf::read_all(fd, buf, 16), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  {
    const fault_guard g({pf::sys_kind::read, 1, EIO, false});
    errno = 0;
    EXPECT_EQ(pf::read_all(fd, buf, 4, 0), -1);
    EXPECT_EQ(errno, EIO);
  }
  ::close(fd);
}

}  // namespace
