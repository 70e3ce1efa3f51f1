// Starts of the real kidsweep at once on one world through a FUSE mount
// (bindfs), as containers of one machine that share the BBS's folders
// would make them: three each in a pid namespace of its own (unshare
// --pid --fork --mount-proc), three in the test's, all with the same host
// name. A pid read from another namespace's lock names another process
// here, or none, so such a holder cannot be asked whether it still runs:
// its lock is waited for as a live holder's, and exactly one start runs
// the night. The starts are released at once by construction
// (racing_starts.h); what the world holds afterwards is the verdict.
//
// The suite runs a few trials; the full twenty by hand:
//   build/tests/test_nightly --gtest_also_run_disabled_tests
//       --gtest_filter='PidNamespaceRace.DISABLED_*'
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "racing_starts.h"
#include "support/fuse_mount.h"

namespace {

constexpr int starts = 6;

std::vector<std::string> in_own_namespace(int k) {
  // Each namespace's kidsweep gets a pid of its own (20001, 21001, 22001,
  // where the kernel lets the next pid be chosen) rather than the same
  // small number in each, as the programs of separate containers would.
  return {"unshare", "--pid", "--fork", "--mount-proc", "sh", "-c",
          "{ echo \"$1\" >/proc/sys/kernel/ns_last_pid; } 2>/dev/null; \"$0\"; exit $?", KIDSWEEP_BIN,
          std::to_string(20000 + 1000 * k)};
}

// Why the race cannot be run here ("" when it can): it needs root, a FUSE
// mount by bindfs and pid namespaces.
std::string why_not_here() {
  if (::geteuid() != 0) return "pid namespaces and FUSE mounts need root here";
  {
    testw::temp_dir probe;
    ftest::fuse_mount m(probe.path);
    if (!m.ok) return "no FUSE mount: " + m.why_not;
  }
  testw::temp_dir cwd;
  const auto r = testw::run_program("/usr/bin/env", {"unshare", "--pid", "--fork", "--mount-proc", "true"},
                                    cwd.path);
  if (r.status != 0) return "unshare --pid --fork --mount-proc failed here: " + r.err;
  return "";
}

// The failures recorded so far in the running test.
int failures_so_far() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

void race_across_namespaces(int trials) {
  int clean = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const int failures_before = failures_so_far();
    int nights = 0;
    {
      nw::world w;
      testw::temp_dir outside;
      ftest::fuse_mount m(w.root, outside.path + "/mnt");
      ASSERT_TRUE(m.ok) << m.why_not;
      race::race_world(w, m.mnt + "/lord/", m.mnt + "/orphan/");
      std::vector<std::vector<std::string>> commands;
      for (int i = 0; i < starts; ++i)
        commands.push_back(i % 2 == 0 ? in_own_namespace(i / 2) : std::vector<std::string>{KIDSWEEP_BIN});
      std::vector<race::start> runs;
      race::race_at_the_gate(m.mnt, commands, runs);
      if (::testing::Test::HasFatalFailure()) return;
      nights = race::expect_one_nights_work(w, runs);
    }
    const int failures = failures_so_far() - failures_before;
    clean += failures == 0;
    std::printf("[ figure ] trial %d: %d night(s) of %d starts%s\n", trial, nights, starts,
                failures == 0 ? "" : ", the world is not one night's");
  }
  std::printf("[ figure ] %d of %d trials ran exactly one night\n", clean, trials);
}

TEST(PidNamespaceRace, OfStartsInSeveralPidNamespacesExactlyOneRunsTheNight) {
  if (const std::string why = why_not_here(); !why.empty()) GTEST_SKIP() << why;
  race_across_namespaces(5);  // a few for every run of the suite; twenty below
}

TEST(PidNamespaceRace, DISABLED_TwentyTrials) {
  if (const std::string why = why_not_here(); !why.empty()) GTEST_SKIP() << why;
  race_across_namespaces(20);
}

}  // namespace
