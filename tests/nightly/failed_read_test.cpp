// One read of the real night fails with EIO (through ORPH_FAULT, aimed at
// the read a traced undisturbed night names): each reader tells the error
// from the end of its file. The run's status, its line on standard error,
// every file's bytes and the next start are checked for each.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nightly/night_trace.h"
#include "nightly/night_world.h"

namespace {

using nw::ends_with;
using nw::env_var;
using nw::rec;

// Ann (record 0) is unfit: level 1, 5 children, 3 to take; her fund of 100
// pays no bribe. Bob (record 1) is married. The total holds 10, and the
// activity log is there already.
void build(nw::world& w) {
  w.due_config();
  w.players({rec("Ann", "Ann Real", 1, 5), rec("Bob", "Bob Real", 1, 9, 1)});
  w.accounts({testw::acct_image(0, 100)});
  w.total(10);
  testw::write_file(w.orph + "ORPHAN.LOG", nw::log_text({"an earlier night"}));
}

using snap = std::map<std::string, std::string>;

// The night's reads of PLAYER.DAT, in order: the census's (1 to 3: its
// block, then the looks past the end), the examination's (4 on), the
// transfer's (7). Of ORPHAN.DAT: the load of the total (1), the transfer's
// addition (2). Of ORPHAN.LOG: the census line's test for a final Ctrl-Z.
struct read_case {
  const char* what;
  const char* call;  // pread or getdents
  const char* file;  // the path's ending
  int nth;           // among the traced calls of that kind on that file
  int status;
  const char* stderr_has;  // nullptr: nothing asked of standard error
  std::function<void(const nw::world&, const snap& before, const snap& done)> check;
};

std::string census_line() { return "[Rec = 2] [Players = 2] [Kids = 14] [NPCs = 0] [UnUsed = 0]"; }

bool log_has(const nw::world& w, const std::string& entry) {
  return w.file("orphan/ORPHAN.LOG").find(testw::log_prefix() + entry + "\r\n") != std::string::npos;
}

TEST(FailedRead, EachReaderReportsTheErrorAndLosesNothing) {
  // The world after an undisturbed night, for the cases that end as one.
  nw::world clean;
  build(clean);
  const snap start = clean.snapshot();
  ASSERT_EQ(clean.run().status, 0);
  snap done = clean.snapshot();

  const auto unchanged = [](const nw::world& w, const snap& before, std::vector<std::string> names) {
    for (const auto& n : names) EXPECT_EQ(w.file(n), before.at(n)) << n << " changed";
  };
  const std::vector<read_case> cases = {
      {"configuration", "pread", "/ORPHAN.CFG", 1, 1, "Unable to read ", [&](auto& w, auto& b, auto&) {
         const snap now = w.snapshot();
         EXPECT_EQ(now.size(), b.size() + 1) << "only ORPHAN.ERR is new";
         for (const auto& [name, bytes] : b) EXPECT_EQ(now.at(name), bytes) << name;
         EXPECT_NE(w.file("ORPHAN.ERR").find("Unable to read " + w.root + "/ORPHAN.CFG: "),
                   std::string::npos);
       }},
      {"census", "pread", "/PLAYER.DAT", 1, 2, "/PLAYER.DAT: Input/output error", [&](auto& w, auto&, auto& d) {
         EXPECT_FALSE(log_has(w, census_line())) << "counts logged from a failed read";
         EXPECT_EQ(w.file("lord/PLAYER.DAT"), d.at("lord/PLAYER.DAT")) << "the examination still ran";
         EXPECT_TRUE(log_has(w, "Took 3 kids from Ann"));
       }},
      {"examination", "pread", "/PLAYER.DAT", 4, 2, "record 0: Input/output error", [&](auto& w, auto& b, auto&) {
         unchanged(w, b, {"lord/PLAYER.DAT", "orphan/ORPHAN.DAT", "orphan/VELMAR.USR"});
         EXPECT_FALSE(w.has("lord/MAIL0.DAT")) << "mailed without being judged";
         EXPECT_TRUE(log_has(w, census_line()));
         EXPECT_TRUE(log_has(w, "Total Kids in Orphanage = 10       New Kids = 0"));
       }},
      {"account", "pread", "/VELMAR.USR", 1, 2, "/VELMAR.USR: Input/output error", [&](auto& w, auto& b, auto&) {
         unchanged(w, b, {"lord/PLAYER.DAT", "orphan/ORPHAN.DAT", "orphan/VELMAR.USR"});
         EXPECT_FALSE(w.has("lord/MAIL0.DAT"));
         EXPECT_NE(w.file("orphan/ORPHAN.ERR").find("Ann's fund could not be read.  Skipped for now."),
                   std::string::npos);
       }},
      {"transfer's player record", "pread", "/PLAYER.DAT", 7, 2, "/PLAYER.DAT: Input/output error",
       [&](auto& w, auto& b, auto&) {
         unchanged(w, b, {"lord/PLAYER.DAT", "orphan/ORPHAN.DAT"});
         EXPECT_FALSE(log_has(w, "Took 3 kids from Ann"));
         EXPECT_TRUE(log_has(w, "Total Kids in Orphanage = 10       New Kids = 0"));
       }},
      {"queue", "pread", "/TAKE_KID.DAT", 1, 2, "TAKE_KID.DAT: records from 0 on: Input/output error",
       [&](auto& w, auto& b, auto&) {
         unchanged(w, b, {"lord/PLAYER.DAT", "orphan/ORPHAN.DAT"});
         EXPECT_FALSE(w.has("orphan/TAKE_KID.DAT"));
       }},
      {"total as the transfer adds", "pread", "/ORPHAN.DAT", 2, 2, "/ORPHAN.DAT: Input/output error",
       [&](auto& w, auto& b, auto&) {
         unchanged(w, b, {"lord/PLAYER.DAT", "orphan/ORPHAN.DAT"});
         EXPECT_TRUE(log_has(w, "Gave 3 kids back to Ann: ORPHAN.DAT could not be updated"));
         EXPECT_FALSE(log_has(w, "Took 3 kids from Ann"));
       }},
      {"log's last byte", "pread", "/ORPHAN.LOG", 1, 2, "/ORPHAN.LOG: Input/output error", [&](auto& w, auto&, auto& d) {
         EXPECT_EQ(w.file("lord/PLAYER.DAT"), d.at("lord/PLAYER.DAT"));
         EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), d.at("orphan/ORPHAN.DAT"));
         EXPECT_FALSE(log_has(w, census_line())) << "the entry whose read failed";
         EXPECT_TRUE(log_has(w, "Took 3 kids from Ann"));
       }},
      {"folder read", "getdents", "/lord", 1, -1, nullptr, [&](auto& w, auto& b, auto& d) {
         for (const char* n : {"lord/PLAYER.DAT", "orphan/ORPHAN.DAT", "orphan/VELMAR.USR"})
           EXPECT_TRUE(w.file(n) == b.at(n) || w.file(n) == d.at(n)) << n;
       }},
  };

  for (const read_case& c : cases) {
    SCOPED_TRACE(c.what);
    nw::world traced;
    build(traced);
    int seen = 0;
    long long nth = 0;
    for (const auto& t : nw::trace_night(traced))
      if (t.call == c.call && ends_with(t.path, c.file) && ++seen == c.nth)
        nth = std::string(c.call) == "getdents" ? t.dir : t.read;
    ASSERT_GT(nth, 0) << "the night made no such call";

    nw::world w;
    build(w);
    const snap before = w.snapshot();
    testw::run_result r;
    {
      env_var f("ORPH_FAULT", std::string(c.call == std::string("getdents") ? "dir" : "read") + ":" +
                                  std::to_string(nth) + ":" + std::to_string(EIO));
      r = w.run();
    }
    if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
    } else {
      EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << r.out << r.err;
    }
    if (c.stderr_has) {
      EXPECT_NE(r.err.find(c.stderr_has), std::string::npos) << r.err;
    }
    if (r.status == 2) {
      EXPECT_NE(r.out.find("finished with errors"), std::string::npos) << r.out;
    }
    c.check(w, before, done);
    EXPECT_TRUE(w.lock_files().empty());

    // The next start: a night that stopped before the gate runs now; one
    // that ran has used up its day.
    const auto next = w.run();
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    if (c.status == 1) {
      EXPECT_EQ(w.file("lord/PLAYER.DAT"), done.at("lord/PLAYER.DAT")) << "the night did not run after";
    } else {
      EXPECT_NE(next.out.find("Done for the day....."), std::string::npos) << next.out;
    }
  }
  (void)start;
}

}  // namespace
