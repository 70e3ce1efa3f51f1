// The orphanage's total stops at 32767: the real night on a world with a
// nearly full or full total and several unfit players. The children the
// total cannot take stay with their players, the log counts only what
// reached the orphanage and names what went back, and no child is lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  };
  // Three unfit players at level 1 (two kept each): 3, 4 and 5 to take.
  const std::vector<full_case> cases = {
      {32760,
       {"Took 3 kids from Ann", "Took 4 kids from Bob", "Gave 5 kids back to Cy: the Orphanage is full",
        "Total Kids in Orphanage = 32767       New Kids = 7"},
       {2, 2, 7}},
      {32762,
       {"Took 3 kids from Ann", "Took 2 kids from Bob", "Gave 2 kids back to Bob: the Orphanage is full",
        "Gave 5 kids back to Cy: the Orphanage is full",
        "Total Kids in Orphanage = 32767       New Kids = 5"},
       {2, 4, 7}},
      {32767,
       {"Gave 3 kids back to Ann: the Orphanage is full", "Gave 4 kids back to Bob: the Orphanage is full",
        "Gave 5 kids back to Cy: the Orphanage is full",
        "Total Kids in Orphanage = 32767       New Kids = 0"},
       {5, 6, 7}},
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
    for (size_t p = 0; p < 3; ++p) EXPECT_EQ(nw::kids_of(pdat, p), c.kids[p]) << "player " << p;
    std::vector<std::string> entries = {"[Rec = 3] [Players = 3] [Kids = 18] [NPCs = 0] [UnUsed = 0]"};
    entries.insert(entries.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(w.file("orphan/ORPHAN.LOG"), nw::log_text(entries));
    EXPECT_FALSE(w.has("orphan/TAKE_KID.DAT"));
  }
}

}  // namespace
