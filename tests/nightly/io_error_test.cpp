// System calls that fail on one named file, inside the nightly routines:
// only a missing file is created, nothing that is there is cut short or
// written blind, and every failure is counted, named and logged.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/config.h"
#include "data/lock.h"
#include "data/acct.h"
#include "data/textfile.h"
#include "night_world.h"
#include "nightly/locking.h"
#include "nightly/night.h"
#include "nightly/report.h"
#include "nightly/run.h"
#include "nightly/sweep_config.h"
#include "nightly/transfer.h"
#include "platform/sysio.h"
#include "platform/output.h"
#include "platform/test_hooks.h"
#include "support/world.h"

namespace {

using nw::rec;

// Swaps the system-call table for one that fails calls on the file whose
// last path component is `name` (the exact spelling on disk): its opens
// from the nth on (0: none; only the nth with only_nth) fail with open_err,
// and writes through any
// descriptor opened on it fail with write_err (0: none). Everything else
// goes to the real calls.
class file_fault {
 public:
  file_fault(std::string name, int open_nth, int open_err, int write_err = 0,
             bool only_nth = false) {
    s_name = std::move(name);
    s_only_nth = only_nth;
    s_open_nth = open_nth;
    s_open_err = open_err;
    s_write_err = write_err;
    s_opens = 0;
    s_fired = 0;
    s_fds.clear();
    saved_ = pf::sys;
    pf::sys.open = f_open;
    pf::sys.link_fd = f_link_fd;
    pf::sys.pwrite = f_pwrite;
    pf::sys.write = f_write;
    pf::sys.close = f_close;
    pf::sys.pread = f_pread;
    s_read_err = 0;
  }
  // Reads through descriptors opened on the file fail with err from now on.
  void fail_reads(int err) { s_read_err = err; }
  ~file_fault() { pf::sys = saved_; }
  file_fault(const file_fault&) = delete;
  file_fault& operator=(const file_fault&) = delete;
  // Calls that were made to fail.
  static int fired() { return s_fired; }

 private:
  pf::file_syscalls saved_;
  static inline std::string s_name;
  static inline int s_open_nth = 0, s_open_err = 0, s_write_err = 0, s_opens = 0, s_fired = 0;
  static inline std::set<int> s_fds;
  static inline bool s_only_nth = false;
  static inline int s_read_err = 0;

  static bool is_target(const char* path) {
    const std::string p(path);
    const size_t slash = p.rfind('/');
    return p.substr(slash == std::string::npos ? 0 : slash + 1) == s_name;
  }
  static int f_open(const char* path, int flags, mode_t mode) {
    if (is_target(path)) {
      ++s_opens;
      if (s_open_nth > 0 && (s_only_nth ? s_opens == s_open_nth : s_opens >= s_open_nth)) {
        ++s_fired;
        errno = s_open_err;
        return -1;
      }
      const int fd = pf::real_syscalls().open(path, flags, mode);
      if (fd >= 0) s_fds.insert(fd);
      return fd;
    }
    return pf::real_syscalls().open(path, flags, mode);
  }
  // A lock file gets its name from a link of a file made without one: that
  // counts as the file's open.
  static int f_link_fd(int fd, const char* to) {
    if (is_target(to)) {
      ++s_opens;
      if (s_open_nth > 0 && (s_only_nth ? s_opens == s_open_nth : s_opens >= s_open_nth)) {
        ++s_fired;
        errno = s_open_err;
        return -1;
      }
    }
    return pf::real_syscalls().link_fd(fd, to);
  }
  static bool write_fails(int fd) {
    if (s_write_err == 0 || s_fds.count(fd) == 0) return false;
    ++s_fired;
    errno = s_write_err;
    return true;
  }
  static ssize_t f_pwrite(int fd, const void* b, size_t n, off_t off) {
    return write_fails(fd) ? -1 : pf::real_syscalls().pwrite(fd, b, n, off);
  }
  static ssize_t f_write(int fd, const void* b, size_t n) {
    return write_fails(fd) ? -1 : pf::real_syscalls().write(fd, b, n);
  }
  static ssize_t f_pread(int fd, void* b, size_t n, off_t off) {
    if (s_read_err != 0 && s_fds.count(fd) != 0) {
      ++s_fired;
      errno = s_read_err;
      return -1;
    }
    return pf::real_syscalls().pread(fd, b, n, off);
  }
  static int f_close(int fd) {
    s_fds.erase(fd);
    return pf::real_syscalls().close(fd);
  }
};

// A world on disk with a night's state pointed at it, the current
// directory moved into it, and standard output and error captured.
class NightFaults : public ::testing::Test {
 protected:
  nw::world w;
  orph::night_run run;
  std::string out, err;
  char old_cwd[4096] = {};

  void SetUp() override {
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(w.root.c_str()), 0);
    orph::configrec c;
    orph::set_text(c.lord_dir, w.lord);
    orph::set_text(c.or_dir, w.orph);
    orph::set_config(run, c);
    pf::set_out_sink([this](std::string_view s) { out.append(s); });
    pf::set_err_sink([this](std::string_view s) { err.append(s); });
  }
  void TearDown() override {
    pf::set_out_sink({});
    pf::set_err_sink({});
    EXPECT_EQ(orph::locks_held(), 0);
    EXPECT_TRUE(w.lock_files().empty());
    ASSERT_EQ(chdir(old_cwd), 0);
  }
  std::string err_log() const { return w.file("orphan/ORPHAN.ERR"); }
  // Forgets the failures counted so far, as at the start of a run.
  void clear_failed_writes() {
    run.report.failed = 0;
    run.report.lost = 0;
    run.report.unlogged = 0;
  }
  // The failure line as standard error and the error log both carry it.
  static std::string unable(const std::string& verb, const std::string& path, int e) {
    return "Unable to " + verb + " " + path + ": " + strerror(e);
  }
};

// Any failed open of an existing ORPHAN.DAT other than a missing file
// leaves the stored total as it is, whichever routine opened it.
TEST_F(NightFaults, TotalIsNeverRecreatedOverAFailedOpen) {
  const std::string total = w.orph + "ORPHAN.DAT";
  struct t_case {
    const char* what;
    bool read_first;  // read_kids, else add_kids
    int error;
  };
  const std::vector<t_case> cases = {
      {"read_kids, no permission", true, EACCES},
      {"read_kids, I/O error", true, EIO},
      {"add_kids, no permission", false, EACCES},
      {"add_kids, read-only file system", false, EROFS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testw::write_file(total, nw::i16_image(41) + "tail");
    clear_failed_writes();
    run.total = 7;
    run.newkids = 0;
    err.clear();
    std::remove((w.orph + "ORPHAN.ERR").c_str());
    {
      file_fault f("ORPHAN.DAT", 1, c.error);
      if (c.read_first) {
        orph::read_kids(run);
        EXPECT_FALSE(run.total.has_value());
      } else {
        EXPECT_EQ(orph::add_kids(run, 3), -1);
        EXPECT_EQ(run.total, std::optional<int16_t>(7)) << "nothing new is known of the total";
        EXPECT_EQ(run.newkids, 0);
      }
      EXPECT_GE(file_fault::fired(), 1);
    }
    EXPECT_EQ(testw::read_file(total), nw::i16_image(41) + "tail");
    EXPECT_EQ(run.report.failed, 1);
    const std::string line = unable(c.read_first ? "read" : "write", total, c.error);
    EXPECT_EQ(err, "KIDSWEEP: " + line + "\n");
    EXPECT_EQ(err_log(), nw::log_text({line}));
  }
  // A missing total is still created, holding 0, by either routine.
  for (const bool read_first : {true, false}) {
    std::remove(total.c_str());
    clear_failed_writes();
    if (read_first) {
      orph::read_kids(run);
      EXPECT_EQ(testw::read_file(total), nw::i16_image(0));
    } else {
      EXPECT_EQ(orph::add_kids(run, 3), 3);
      EXPECT_EQ(testw::read_file(total), nw::i16_image(3));
    }
    EXPECT_EQ(run.report.failed, 0);
  }
}

// The existence test of tonight's queue fails for another reason than a
// missing file: the queue keeps its records, nothing is queued, the failure
// is counted.
TEST_F(NightFaults, QueueIsNeverTruncatedOverAFailedExistenceTest) {
  const std::string queue = w.orph + "TAKE_KID.DAT";
  const std::string tonight = nw::tk_image(0, 1) + nw::tk_image(3, 2);
  for (const int e : {EACCES, EIO, ELOOP}) {
    SCOPED_TRACE(strerror(e));
    testw::write_file(queue, tonight);
    clear_failed_writes();
    err.clear();
    {
      file_fault f("TAKE_KID.DAT", 1, e);
      EXPECT_FALSE(orph::queue_removal(run, 2, {5, 4, 0}));
    }
    EXPECT_EQ(testw::read_file(queue), tonight);
    EXPECT_EQ(run.report.failed, 1);
    EXPECT_EQ(err, "KIDSWEEP: " + unable("write", queue, e) + "\n");
  }
  // A missing queue is created; an existing one is only written into.
  clear_failed_writes();
  std::remove(queue.c_str());
  EXPECT_TRUE(orph::queue_removal(run, 0, {5, 4, 0}));
  EXPECT_EQ(testw::read_file(queue), nw::tk_image(5, 4));
  testw::write_file(queue, tonight);
  EXPECT_TRUE(orph::queue_removal(run, 2, {5, 4, 0}));
  EXPECT_EQ(testw::read_file(queue), tonight + nw::tk_image(5, 4));
  EXPECT_EQ(run.report.failed, 0);
}

// A queue whose records cannot be read applies nothing and says so: the
// removals it holds are not done tonight.
TEST_F(NightFaults, UnreadableQueueRecordIsReported) {
  const std::string queue = w.orph + "TAKE_KID.DAT";
  const std::string pdat = nw::join({rec("Alice", "Alice Real", 3, 7)});
  w.players({pdat});
  w.total(10);
  testw::write_file(queue, nw::tk_image(0, 1));
  {
    file_fault f("TAKE_KID.DAT", 0, 0);
    f.fail_reads(EIO);
    orph::take_kids(run);
  }
  EXPECT_EQ(w.file("lord/PLAYER.DAT"), pdat);
  EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(10));
  EXPECT_EQ(run.report.failed, 1);
  EXPECT_EQ(err, "KIDSWEEP: Unable to read " + queue + ": records from 0 on: " + std::strerror(EIO) + "\n");
}

// A mail file ending in Ctrl-Z that cannot be opened for reading and
// writing is not appended to at all: an append would leave the mark before
// the new letter, where LORD stops reading.
TEST_F(NightFaults, MailBehindACtrlZIsNotAppendedBlind) {
  const std::string mail = w.lord + "MAIL3.DAT";
  const std::string before = "Old letter\r\n\x1A";
  testw::write_file(mail, before);
  {
    file_fault f("MAIL3.DAT", 1, EACCES);
    errno = 0;
    EXPECT_FALSE(orph::add_line(mail, "New letter"));
    EXPECT_EQ(errno, EACCES);
  }
  EXPECT_EQ(testw::read_file(mail), before);
  // Without the fault the letter takes the mark's place.
  EXPECT_TRUE(orph::add_line(mail, "New letter"));
  EXPECT_EQ(testw::read_file(mail), "Old letter\r\nNew letter\r\n");
}

// A file created for a line whose write then fails is taken away again: no
// empty mail file, and no empty log that would later get no header.
TEST_F(NightFaults, FileMadeForAFailedWriteIsNotLeft) {
  const std::string mail = w.lord + "MAIL4.DAT";
  {
    file_fault f("MAIL4.DAT", 0, 0, ENOSPC);
    EXPECT_FALSE(orph::add_line(mail, "A line"));
  }
  EXPECT_FALSE(testw::file_exists(mail));
  {
    file_fault f("ORPHAN.LOG", 0, 0, EIO);
    orph::log(run.report, "First entry");
  }
  EXPECT_FALSE(w.has("orphan/ORPHAN.LOG"));
  orph::log(run.report, "Second entry");
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"), nw::log_text({"Second entry"}));
  EXPECT_EQ(run.report.failed, 1);
}

// A lock file that cannot be deleted stays behind for other nodes to take
// over: a failed write, named with its reason. A refusal that passes is
// tried once more. A lock that cannot be made is a failed write as well.
TEST_F(NightFaults, LockThatCannotBeDeletedIsAFailedWrite) {
  const std::string data = w.orph + "ORPHAN.DAT";
  const std::string lock = w.orph + "ORPHAN.DAX";
  for (const bool once : {true, false}) {
    SCOPED_TRACE(once ? "refused once" : "refused every time");
    clear_failed_writes();
    err.clear();
    pf::install_fault({pf::sys_kind::unlink, 1, EIO, !once});
    { const orph::night_lock hold(run.report, data); }
    pf::clear_fault();
    EXPECT_EQ(testw::file_exists(lock), !once);
    EXPECT_EQ(run.report.failed, once ? 0 : 1);
    EXPECT_EQ(err, once ? "" : "KIDSWEEP: " + unable("write", lock, EIO) + "\n");
    std::remove(lock.c_str());
  }
  // A lock that cannot be made: the data is used without it, and that is
  // a failed write too.
  clear_failed_writes();
  err.clear();
  {
    file_fault f("ORPHAN.DAX", 1, EACCES);
    const orph::night_lock hold(run.report, data);
    EXPECT_FALSE(hold.held());
  }
  EXPECT_EQ(run.report.failed, 1);
  EXPECT_EQ(err, "KIDSWEEP: " + unable("write", lock, EACCES) + "\n");
}

// An unfit player whose bribe pays but cannot be written back is spared
// tonight without a charge: no removal, no mail, a failed write.
TEST_F(NightFaults, BribeThatCannotBeSavedSparesThePlayer) {
  w.due_config();
  const std::string pdat = nw::join({rec("Dave", "Dave Real", 5, 14)});
  w.players({pdat});
  const std::string usr = testw::acct_image(0, 9000);
  w.accounts({usr});
  w.total(10);
  orph::find_config(run);
  {
    file_fault f("VELMAR.USR", 0, 0, EIO);
    orph::nightly_event(run);
  }
  EXPECT_EQ(w.file("lord/PLAYER.DAT"), pdat);
  EXPECT_EQ(w.file("orphan/VELMAR.USR"), usr);
  EXPECT_FALSE(w.has("lord/MAIL0.DAT"));
  EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(10));
  EXPECT_EQ(run.report.failed, 1);
  EXPECT_EQ(err_log(), nw::log_text({unable("write", w.orph + "VELMAR.USR", EIO),
                                     "Dave's bribe could not be saved.  Skipped for now."}));
}

// A whole night in this process whose writes of ORPHAN.DAT fail: the
// children go back to the player, who gets no letter (none of them
// reached the orphanage), the closing line reports the total that is on
// disk with no new children, and the failure is counted.
TEST_F(NightFaults, ClosingLineReportsTheTotalOnDisk) {
  w.due_config();
  const std::string pdat = nw::join({rec("Alice", "Alice Real", 3, 7), rec("Bob", "Bob Real", 1, 1)});
  w.players({pdat});
  w.accounts({});
  w.total(10);
  orph::find_config(run);
  {
    file_fault f("ORPHAN.DAT", 0, 0, EIO);
    orph::nightly_event(run);
    EXPECT_EQ(file_fault::fired(), 1);
  }
  EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(10));
  EXPECT_EQ(w.file("lord/PLAYER.DAT"), pdat) << "the child was given back";
  EXPECT_FALSE(w.has("lord/MAIL0.DAT")) << "a letter for a child given back";
  const auto lines = testw::crlf_lines(w.file("orphan/ORPHAN.LOG"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), testw::log_prefix() + "Total Kids in Orphanage = 10       New Kids = 0");
  EXPECT_EQ(run.report.failed, 1);
  const std::string line = unable("write", w.orph + "ORPHAN.DAT", EIO);
  EXPECT_EQ(err, "KIDSWEEP: " + line + "\n");
  EXPECT_EQ(err_log(), nw::log_text({line}));
}

// A failed write of the error log itself cannot go into that log: the lost
// entry is shown on standard error with the reason, and counted.
TEST_F(NightFaults, ErrorLogThatCannotBeWrittenShowsTheEntry) {
  {
    file_fault f("ORPHAN.ERR", 1, EROFS);
    orph::err_log(run.report, "Unable to Save TAKE_KID.DAT!");
  }
  EXPECT_FALSE(w.has("orphan/ORPHAN.ERR"));
  EXPECT_EQ(run.report.failed, 1);
  EXPECT_EQ(err, "KIDSWEEP: " + unable("write", w.orph + "ORPHAN.ERR", EROFS) +
                     "; not logged: Unable to Save TAKE_KID.DAT!\n");
}

}  // namespace

namespace {

// The gate's save: the current directory's copy, which the next run reads,
// goes first and decides whether the gate holds; a copy that fails after it
// is a failed write, a missing copy is no failure.
TEST_F(NightFaults, GateHoldsOnlyWhereTheNextRunReadsIt) {
  struct g_case {
    const char* what;
    bool cwd_copy;   // the current directory holds a copy of its own
    int fail_from;   // the open of ORPHAN.CFG (in writing order) that fails, 0: none
    bool repeat;     // every later open of ORPHAN.CFG fails too
    bool held;
    int failures;
    std::vector<bool> written;  // the copies of the current directory, or_dir, lord_dir
  };
  const std::vector<g_case> cases = {
      {"all written", true, 0, false, true, 0, {true, true, true}},
      {"the current directory's copy fails", true, 1, false, false, 1, {false, false, false}},
      {"the add-on's copy fails", true, 2, false, true, 1, {true, false, true}},
      {"no copy of its own, the add-on's fails", false, 1, false, true, 1, {false, false, true}},
      {"no copy of its own, both fail", false, 1, true, false, 2, {false, false, false}},
  };
  const std::string old_img(orph::configrec_size, 'o');
  const std::vector<std::string> copies = {w.root + "/ORPHAN.CFG", w.orph + "ORPHAN.CFG",
                                           w.lord + "ORPHAN.CFG"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((w.orph + "ORPHAN.ERR").c_str());
    std::remove(copies[0].c_str());
    for (size_t i = 0; i < copies.size(); ++i)
      if (i > 0 || c.cwd_copy) testw::write_file(copies[i], old_img);
    clear_failed_writes();
    run.config.day = 7;
    run.config.firstrun = 1;
    bool held;
    {
      file_fault f("ORPHAN.CFG", c.fail_from, EACCES, 0, !c.repeat);
      held = orph::save_config(run);
    }
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(run.report.failed, c.failures);
    const auto rec_img = orph::image_of(run.config);
    const std::string img(reinterpret_cast<const char*>(rec_img.data()), rec_img.size());
    for (size_t i = 0; i < copies.size(); ++i) {
      if (i == 0 && !c.cwd_copy) {
        EXPECT_FALSE(testw::file_exists(copies[0])) << "a copy was created";
        continue;
      }
      EXPECT_EQ(testw::read_file(copies[i]), c.written[i] ? img : old_img) << copies[i];
    }
    const auto log = testw::crlf_lines(err_log());
    const bool says_unsaved =
        !log.empty() && log.back() == testw::log_prefix() + "Unable to Save ORPHAN.CFG!";
    EXPECT_EQ(says_unsaved, !c.held);
  }
}

}  // namespace
