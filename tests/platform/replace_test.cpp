// Replacing a file through a temporary: after a failure at any step the
// file is as it was and no temporary is left; the step is told; the
// permissions asked for are the new file's; an exclusive temporary never
// takes over a file that is there.
#include "platform/replace.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/sysio.h"
#include "tests/platform/helpers.h"

namespace {

using pf::replace_step;
using pf::sys_kind;

// Each row arms one fault, runs one replacement and checks the same four things: the errno, the
// step told, the old bytes, and no T.TMP. Several rows share fill_temp because writing, setting
// permissions, syncing and closing all count as filling the temporary.
TEST(ReplaceNative, AFailedStepLeavesTheFileAsItWasAndNoTemporary) {
  struct row {
    const char* what;
    pf::fault f;
    replace_step step;
    int err;
  } rows[] = {
      {"temporary not made", {sys_kind::any_open, 1, EACCES, false}, replace_step::make_temp, EACCES},
      {"write", {sys_kind::write, 1, ENOSPC, false}, replace_step::fill_temp, ENOSPC},
      {"permissions", {sys_kind::owner, 1, EPERM, false}, replace_step::fill_temp, EPERM},
      {"sync", {sys_kind::fsync, 1, EIO, false}, replace_step::fill_temp, EIO},
      {"close", {sys_kind::close, 1, EIO, false}, replace_step::fill_temp, EIO},
      {"rename", {sys_kind::rename, 1, EXDEV, false}, replace_step::put_in_place, EXDEV},
  };
  for (const row& r : rows) {
    ptest::scratch s;
    s.file("T.DAT", "old");
    // Armed only once T.DAT exists and cleared before the checks, so that it spans just the
    // replacement.
    pf::install_fault(r.f);
    // No row expects none, so a failure that left the step unset would show.
    replace_step step = replace_step::none;
    const int err = pf::replace_native(s / "T.DAT", s / "T.TMP", "new bytes", {.mode = 0640}, &step);
    const bool fired = pf::fault_fired();
    pf::clear_fault();
    // Without this a row could pass on an error that came from somewhere other than the fault.
    EXPECT_TRUE(fired) << r.what;
    EXPECT_EQ(err, r.err) << r.what;
    EXPECT_EQ(step, r.step) << r.what;
    EXPECT_EQ(ptest::slurp(s / "T.DAT"), "old") << r.what;
    EXPECT_NE(::access((s / "T.TMP").c_str(), F_OK), 0) << r.what;
  }
}

TEST(ReplaceNative, TheNewFileHasTheBytesAndThePermissionsAskedFor) {
  ptest::scratch s;
  s.file("T.DAT", "old");
  // A umask of 077 would cut 0754 down to 0700 if the mode were only handed to open, so the full
  // 0754 below shows the umask does not decide it. The umask belongs to the whole process, hence
  // the restore straight after the call.
  const mode_t was = ::umask(077);
  // Starts as a failure value, so that none afterwards proves success writes it too.
  replace_step step = replace_step::make_temp;
  const int err = pf::replace_native(s / "T.DAT", s / "T.TMP", "new bytes", {.mode = 0754}, &step);
  ::umask(was);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(step, replace_step::none);
  EXPECT_EQ(ptest::slurp(s / "T.DAT"), "new bytes");
  struct stat st;
  ASSERT_EQ(::stat((s / "T.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0754u);
  EXPECT_NE(::access((s / "T.TMP").c_str(), F_OK), 0);
}

TEST(ReplaceNative, ATemporaryThatIsThereIsWrittenOverUnlessExclusive) {
  for (const bool exclusive : {false, true}) {
    ptest::scratch s;
    s.file("T.DAT", "old");
    s.file("T.TMP", "left by an earlier run");
    replace_step step = replace_step::none;
    const int err = pf::replace_native(s / "T.DAT", s / "T.TMP", "new", {.exclusive = exclusive}, &step);
    // The leftover must survive as well: a call that did not make the temporary may not remove it
    // while cleaning up.
    if (exclusive) {
      EXPECT_EQ(err, EEXIST);
      EXPECT_EQ(step, replace_step::make_temp);
      EXPECT_EQ(ptest::slurp(s / "T.DAT"), "old");
      EXPECT_EQ(ptest::slurp(s / "T.TMP"), "left by an earlier run");
    } else {
      EXPECT_EQ(err, 0);
      EXPECT_EQ(ptest::slurp(s / "T.DAT"), "new");
      EXPECT_NE(::access((s / "T.TMP").c_str(), F_OK), 0);
    }
  }
}

}  // namespace
