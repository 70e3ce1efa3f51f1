// What the programs say of a program file that failed its self-check: one
// line for each state the check can find (platform/seal.h), on standard
// error.
#include <gtest/gtest.h>
#include <errno.h>

#include <string>

#include "console/info_request.h"
#include "platform/sys.h"
#include "platform/test_hooks.h"

namespace {

TEST(SelfCheckRefusal, OneLineForEachState) {
  const struct {
    pf::seal_state state;
    const char* path;
    int error;
    const char* said;
  } rows[] = {
      {pf::seal_state::ok, "/usr/bin/x", 0, ""},
      {pf::seal_state::altered, "/usr/bin/x", 0,
       "X: program file is damaged or altered; reinstall it (/usr/bin/x).\n"},
      // A missing /proc or a file that cannot be read is not called damaged.
      {pf::seal_state::unreadable, "/tmp/missing", ENOENT,
       "X: cannot read its own program file to check it (/tmp/missing: No such file or "
       "directory).\n"},
  };
  for (const auto& r : rows) {
    pf::self_check_result found;
    found.state = r.state;
    found.path = r.path;
    found.error = r.error;
    EXPECT_EQ(orph::refusal_text("X", found), r.said) << static_cast<int>(r.state);
  }
}

// The test program is never sealed: its check fails, and the refusal,
// naming the program's file, goes to standard error.
TEST(SelfCheckRefusal, FailedCheckIsSaidOnStandardError) {
  std::string err;
  pf::set_err_sink([&](std::string_view b) { err.append(b); });
  const bool passed = orph::self_check_passes("X");
  pf::set_err_sink({});
  EXPECT_FALSE(passed);
  EXPECT_EQ(err, "X: program file is damaged or altered; reinstall it (" + pf::self_path() + ").\n");
}

}  // namespace
