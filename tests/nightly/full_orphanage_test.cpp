// The orphanage's total stops at 32767: the real night on a world with a
// nearly full or full total and several unfit players. The children the
// total cannot take stay with their players, the log counts only what
// reached the orphanage and names what went back, no child is lost, and
// a letter tells only of children that stayed in the orphanage.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "night_trace.h"
#include "night_world.h"
#include "support/world.h"

namespace {

using nw::rec;

long long children(const nw::world& w, size_t players) {
  const std::string pdat = w.file("lord/PLAYER.DAT");
  long long n = orph::get_i16(testw::bytes_of(w.file("orphan/ORPHAN.DAT")));
  for (size_t r = 0; r < players; ++r) n += nw::kids_of(pdat, r);
  return n;
}

TEST(FullOrphanage, ChildrenTheTotalCannotTakeStayWithThePlayers) {
  struct full_case {
    int16_t total;
    std::vector<std::string> log;  // the entries after the census line
    std::vector<int16_t> kids;     // each player's children after the night
    std::vector<int> stayed;       // each player's children in the orphanage (0: no letter)
  };
  // Three unfit players at level 1 (two kept each): 3, 4 and 5 to take.
  const std::vector<full_case> cases = {
      {32760,
       {"Took 3 kids from Ann", "Took 4 kids from Bob", "Gave 5 kids back to Cy: the Orphanage is full",
        "Total Kids in Orphanage = 32767       New Kids = 7"},
       {2, 2, 7},
       {3, 4, 0}},
      {32762,
       {"Took 3 kids from Ann", "Took 2 kids from Bob", "Gave 2 kids back to Bob: the Orphanage is full",
        "Gave 5 kids back to Cy: the Orphanage is full",
        "Total Kids in Orphanage = 32767       New Kids = 5"},
       {2, 4, 7},
       {3, 2, 0}},
      {32767,
       {"Gave 3 kids back to Ann: the Orphanage is full", "Gave 4 kids back to Bob: the Orphanage is full",
        "Gave 5 kids back to Cy: the Orphanage is full",
        "Total Kids in Orphanage = 32767       New Kids = 0"},
       {5, 6, 7},
       {0, 0, 0}},
  };
  for (const full_case& c : cases) {
    SCOPED_TRACE(c.total);
    nw::world w;
    w.due_config();
    w.players({rec("Ann", "Ann Real", 1, 5), rec("Bob", "Bob Real", 1, 6), rec("Cy", "Cy Real", 1, 7)});
    w.accounts({});
    w.total(c.total);
    const long long before = children(w, 3);
    const auto r = w.run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(children(w, 3), before) << "children not conserved";
    const std::string pdat = w.file("lord/PLAYER.DAT");
    for (size_t p = 0; p < 3; ++p) {
      EXPECT_EQ(nw::kids_of(pdat, p), c.kids[p]) << "player " << p;
      const std::string mail = "lord/MAIL" + std::to_string(p) + ".DAT";
      if (c.stayed[p] == 0)
        EXPECT_FALSE(w.has(mail)) << "a letter for children all given back, player " << p;
      else
        EXPECT_EQ(w.file(mail), nw::mail(static_cast<int>(5 + p), c.stayed[p])) << "player " << p;
    }
    std::vector<std::string> entries = {"[Rec = 3] [Players = 3] [Kids = 18] [NPCs = 0] [UnUsed = 0]"};
    entries.insert(entries.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(w.file("orphan/ORPHAN.LOG"), nw::log_text(entries));
    EXPECT_FALSE(w.has("orphan/TAKE_KID.DAT"));
  }
}

// A give-back whose read or write of the player's record fails (EIO,
// through ORPH_FAULT, aimed at the night's last read or write of
// PLAYER.DAT, which a traced undisturbed night names): the failure and the
// children it leaves out of both files are reported with the path, the
// run ends with status 2, and the log tells of no give-back.
TEST(FullOrphanage, AGiveBackThatFailsIsReported) {
  const auto build = [](nw::world& w) {
    w.due_config();
    w.players({rec("Ann", "Ann Real", 1, 5)});  // 3 to take
    w.accounts({});
    w.total(32767);
  };
  struct fail_case {
    const char* call;  // the last call of this kind on PLAYER.DAT fails
    const char* kind;  // ORPH_FAULT's kind, counted as the trace counts it
    const char* said;  // the report's verb
  };
  for (const fail_case& c : {fail_case{"pread", "read", "Unable to read "},
                             fail_case{"write", "change", "Unable to write "}}) {
    SCOPED_TRACE(c.call);
    nw::world traced;
    build(traced);
    long long nth = 0;
    for (const auto& t : nw::trace_night(traced))
      if (t.call == c.call && nw::ends_with(t.path, "/PLAYER.DAT"))
        nth = std::string(c.kind) == "read" ? t.read : t.change;
    ASSERT_GT(nth, 0);

    nw::world w;
    build(w);
    testw::run_result r;
    {
      nw::env_var f("ORPH_FAULT", std::string(c.kind) + ":" + std::to_string(nth) + ":" +
                                      std::to_string(EIO));
      r = w.run();
    }
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const std::string pdat = w.root + "/lord/PLAYER.DAT";
    EXPECT_NE(r.err.find(c.said + pdat + ": Input/output error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3 children taken from record 0 could not be given back"), std::string::npos)
        << r.err;
    EXPECT_EQ(nw::kids_of(w.file("lord/PLAYER.DAT"), 0), 2) << "the record as the take left it";
    EXPECT_EQ(orph::get_i16(testw::bytes_of(w.file("orphan/ORPHAN.DAT"))), 32767);
    EXPECT_EQ(w.file("orphan/ORPHAN.LOG").find("Gave"), std::string::npos);
    EXPECT_FALSE(w.has("lord/MAIL0.DAT")) << "a letter for children that never stayed";
    EXPECT_TRUE(w.lock_files().empty());
  }
}

}  // namespace
