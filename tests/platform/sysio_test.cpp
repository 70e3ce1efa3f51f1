// The failure seam: a fault aimed at the Nth call of a kind fails exactly
// that call with its errno (or every call from it on), counts honestly,
// can end the process there, and leaves the real calls once cleared.
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dirindex.h"
#include "platform/file.h"
#include "platform/replace.h"
#include "platform/sysio.h"
#include "tests/platform/helpers.h"

namespace {

using pf::open_mode;
using pf::sys_kind;

struct FaultGuard {
  explicit FaultGuard(const pf::fault& f) { pf::install_fault(f); }
  ~FaultGuard() { pf::clear_fault(); }
};

TEST(FailureSeam, FailsOnlyTheAimedCallWithItsErrno) {
  ptest::scratch s;
  s.file("a.dat", "");
  auto f = pf::open_file(s.path + "/A.DAT", open_mode::read_write);
  ASSERT_TRUE(f);
  FaultGuard g({sys_kind::write, 2, ENOSPC, false});
  EXPECT_TRUE(f->write_at(0, "x", 1));
  errno = 0;
  EXPECT_FALSE(f->write_at(1, "y", 1));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(pf::fault_fired());
  EXPECT_TRUE(f->write_at(1, "z", 1));
  EXPECT_EQ(pf::calls_made(sys_kind::write), 3);
  EXPECT_EQ(pf::calls_made(sys_kind::change), 3);
  EXPECT_EQ(ptest::slurp(s / "a.dat"), "xz");
}

TEST(FailureSeam, RepeatFailsEveryCallFromTheNthOn) {
  ptest::scratch s;
  FaultGuard g({sys_kind::any_open, 2, EACCES, true});
  EXPECT_TRUE(pf::open_file(s.path + "/ONE.DAT", open_mode::create_rw));
  EXPECT_FALSE(pf::open_file(s.path + "/ONE.DAT", open_mode::read));
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(pf::open_file(s.path + "/ONE.DAT", open_mode::read));
  EXPECT_EQ(pf::calls_made(sys_kind::any_open), 3);
  // Only the first open may change a file: the reads do not count as changes.
  EXPECT_EQ(pf::calls_made(sys_kind::change), 1);
}

TEST(FailureSeam, CountOnlyFailsNothingAndClearRestoresTheRealCalls) {
  ptest::scratch s;
  {
    FaultGuard g({sys_kind::change, 0, EIO, false});
    EXPECT_TRUE(pf::open_file(s.path + "/X.DAT", open_mode::create_rw));
    EXPECT_TRUE(pf::rename_over(s.path + "/X.DAT", s.path + "/Y.DAT"));
    EXPECT_FALSE(pf::fault_fired());
    EXPECT_EQ(pf::calls_made(sys_kind::rename), 1);
  }
  EXPECT_EQ(pf::calls_made(sys_kind::change), 0);
  EXPECT_EQ(pf::sys.open, pf::real_syscalls().open);
}

TEST(FailureSeam, ErrorZeroEndsTheProcessAtThatCall) {
  ptest::scratch s;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    pf::install_fault({sys_kind::unlink, 1, 0, false});
    s.file("gone.dat", "");
    pf::remove_file(s.path + "/GONE.DAT");
    ::_exit(0);  // not reached when the fault ends the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_TRUE(std::filesystem::exists(s / "gone.dat"));  // killed before the unlink was made
}

}  // namespace

namespace {

// The text of the fault-sweep hook (ORPH_FAULT): what parses and to what.
TEST(FailureSeam, HookTextParsesToTheFaultItNames) {
  struct row {
    const char* text;
    bool ok;
    pf::fault want;
  };
  const row rows[] = {
      {"change:17:28", true, {sys_kind::change, 17, 28, false}},
      {"any_open:3:13:repeat", true, {sys_kind::any_open, 3, 13, true}},
      {"unlink:1:0", true, {sys_kind::unlink, 1, 0, false}},
      {"change:0:0", true, {sys_kind::change, 0, 0, false}},
      {"changes:1:5", false, {}},
      {"change:1", false, {}},
      {"change:-1:5", false, {}},
      {"change:1:5:again", false, {}},
      {"change:1:5x", false, {}},
      {"", false, {}},
  };
  for (const row& r : rows) {
    pf::fault got{sys_kind::read, 99, 99, true};
    EXPECT_EQ(pf::parse_fault(r.text, got), r.ok) << r.text;
    if (!r.ok) continue;
    EXPECT_EQ(got.kind, r.want.kind) << r.text;
    EXPECT_EQ(got.nth, r.want.nth) << r.text;
    EXPECT_EQ(got.error, r.want.error) << r.text;
    EXPECT_EQ(got.repeat, r.want.repeat) << r.text;
  }
  pf::fault f;
  EXPECT_FALSE(pf::parse_fault(nullptr, f));
}

// A read the system fails is told from the end of the file, read directly
// or through read-ahead blocks (whose next piece reads again), and a
// folder read that fails gives no answer rather than a listing short of
// a name.
TEST(FailureSeam, AFailedReadIsNoEnd) {
  ptest::scratch s;
  s.file("p.dat", std::string(1000, 'x'));
  for (const size_t ahead : {size_t{0}, size_t{236 * 4}}) {
    SCOPED_TRACE(ahead);
    auto f = pf::open_file(s.path + "/P.DAT", open_mode::read);
    ASSERT_TRUE(f);
    f->read_ahead(ahead);
    char buf[236];
    FaultGuard g({sys_kind::read, 1, EIO, false});
    errno = 0;
    EXPECT_EQ(f->read_at(0, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(f->read_at(0, buf, sizeof buf), 236);
    EXPECT_EQ(f->read_at(1000, buf, sizeof buf), 0) << "the end is still the end";
  }

  // A folder not listed before, so that its listing is read now.
  std::filesystem::create_directory(s / "lord");
  s.file("lord/Mail7.dat", "letter");
  {
    FaultGuard g({sys_kind::dir, 2, EIO, true});  // the folder opens, its reads fail
    EXPECT_FALSE(pf::folder_matches(s.path + "/lord/", "MAIL7.DAT").has_value());
    errno = 0;
    EXPECT_FALSE(pf::find_first(s.path + "/lord/MAIL?.DAT"));
    EXPECT_EQ(errno, EIO);
  }
  const auto m = pf::folder_matches(s.path + "/lord/", "MAIL7.DAT");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, std::vector<std::string>{"Mail7.dat"});
}

}  // namespace
