// The census classes and counts, the fitness rule, and the examination's
// mends: the queue before the mail, a leftover queue, and 16-bit limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/lord_user.h"
#include "night_world.h"
#include "nightly/census.h"
#include "nightly/fitness.h"
#include "support/world.h"

namespace {

using nw::rec;
using orph::record_class;

orph::LORD_USER_REC decoded(const std::string& img) {
  return orph::decode_warrior(reinterpret_cast<const uint8_t*>(img.data()));
}

TEST(CensusClass, KeyIsTheFirstThreeCharactersOfTheRealName) {
  struct c_case {
    std::string area;  // the bytes of the real_names area
    int len;           // the length byte
    record_class want;
  };
  const std::vector<c_case> cases = {
      {"NPC", 3, record_class::npc},        {"npc", 3, record_class::npc},
      {"NpcKnight", 9, record_class::npc},  {"NP", 2, record_class::human},
      {"NPC", 2, record_class::human},     // the length cuts it to NP
      {"X", 1, record_class::unused},       {"X ", 2, record_class::unused},
      {"X  abc", 6, record_class::unused},  {"X abc", 5, record_class::human},
      {"x", 1, record_class::human},       {"Xavier", 6, record_class::human},
      {"Xavier", 1, record_class::unused},  // only "X" is text
      {"NPC", 0, record_class::human},     // key of three spaces
      {"NPC", -5, record_class::human},    // negative length: no text
      {"NPC Lord", 99, record_class::npc},  // length above 50: clamped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("real_names '" + c.area + "' length " + std::to_string(c.len));
    std::string img = rec("Someone", "", 1, 0);
    for (size_t i = 0; i < 50; ++i) img[22 + i] = i < c.area.size() ? c.area[i] : ' ';
    img[21] = static_cast<char>(c.len);
    EXPECT_EQ(orph::class_of(decoded(img)), c.want);
  }
}

TEST(FitnessRule, ChildrenTakenByLevelKidsAndMarriage) {
  struct f_case {
    int16_t level, kids, married;
    int32_t taken;
  };
  const std::vector<f_case> cases = {
      {3, 6, -1, 0},         {3, 7, -1, 1},          {5, 14, -1, 4},        {1, 0, -1, 0},
      {1, 20, 0, 0},         {1, 20, 7, 0},          {3, -2, -1, 0},        {0, 3, -1, 3},
      {-2, 5, -1, 5},        // a negative level takes all children, no more
      {-16384, 32767, -1, 32767}, {-32768, 1, -1, 1},
      {16384, 100, -1, 0},   // twice the level is 32768, not a wrapped -32768
      {16384, 32767, -1, 0}, {16383, 32767, -1, 1}, {32767, 32767, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + " kids " + std::to_string(c.kids) +
                 " married " + std::to_string(c.married));
    EXPECT_EQ(orph::kids_to_take(decoded(rec("P", "P Real", c.level, c.kids, c.married))), c.taken);
  }
}

TEST(CensusNight, LogLineCountsEveryClass) {
  nw::world w;
  w.due_config();
  w.players({
      rec("Grunt", "NPC", 1, 3, 1), rec("Bar", "npc bar", 1, 0, 1), rec("", "X", 0, 2, 1),
      rec("A", "A Real", 1, 5, 1),  rec("B", "B Real", 1, 4, 1),    rec("C", "C Real", 1, 3, 1),
      rec("D", "D Real", 1, -4, 1), rec("E", "E Real", 1, 0, 1),    rec("F", "Xavier", 1, 0, 1),
      rec("G", "x", 1, 0, 1),       rec("H", "NP", 1, 0, 1),        rec("I", "", 1, 0, 1),
  });
  w.accounts({});
  w.total(0);
  ASSERT_EQ(w.run().status, 0);
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"),
            nw::log_text({"[Rec = 12] [Players = 9] [Kids = 17] [NPCs = 2] [UnUsed = 1]",
                          "Total Kids in Orphanage = 0       New Kids = 0"}));
}

TEST(CensusNight, TrailingPartialRecordCountsAndReadsZeros) {
  nw::world w;
  w.due_config();
  // The tail holds the name fields of an NPC record, and 10 bytes more.
  const std::string pdat = rec("Alice", "Alice Real", 3, 7) + rec("Tail", "NPC Tail", 1, 9).substr(0, 82);
  testw::write_file(w.lord + "PLAYER.DAT", pdat);
  w.accounts({});
  w.total(0);
  ASSERT_EQ(w.run().status, 0);
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"),
            nw::log_text({"[Rec = 2] [Players = 1] [Kids = 7] [NPCs = 1] [UnUsed = 0]",
                          "Took 1 kids from Alice", "Total Kids in Orphanage = 1       New Kids = 1"}));
  EXPECT_EQ(w.file("lord/PLAYER.DAT"), nw::with_kids(pdat, 0, 6));
}

// An unfit player in a last record cut short after its children field: the
// children are taken from the bytes that are there and the file keeps its
// length.
TEST(CensusNight, TrailingPartialPlayerRecordLosesChildrenInPlace) {
  nw::world w;
  w.due_config();
  const std::string pdat = rec("Alice", "Alice Real", 30, 7) + rec("Bob", "Bob Real", 1, 9).substr(0, 220);
  testw::write_file(w.lord + "PLAYER.DAT", pdat);
  w.accounts({});
  w.total(0);
  ASSERT_EQ(w.run().status, 0);
  EXPECT_EQ(w.file("lord/PLAYER.DAT"), nw::with_kids(pdat, 1, 2));
  EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(7));
}

// Limits of 16 bits: a negative level, twice a level above 16383, and a
// census total above 32767.
TEST(ExamineNight, NegativeLevelAndLargeCountsDoNotWrap) {
  nw::world w;
  w.due_config();
  const std::string pdat = nw::join({rec("Minus", "Minus Real", -2, 5), rec("Zero", "Zero Real", 0, 3),
                                     rec("Big", "Big Real", 16384, 32767),
                                     rec("Near", "Near Real", 16383, 32767)});
  w.players({pdat});
  w.accounts({});
  w.total(0);
  ASSERT_EQ(w.run().status, 0);
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"),
            nw::log_text({"[Rec = 4] [Players = 4] [Kids = 65542] [NPCs = 0] [UnUsed = 0]",
                          "Took 5 kids from Minus", "Took 3 kids from Zero", "Took 1 kids from Near",
                          "Total Kids in Orphanage = 9       New Kids = 9"}));
  EXPECT_EQ(w.file("lord/PLAYER.DAT"),
            nw::with_kids(nw::with_kids(nw::with_kids(pdat, 0, 0), 1, 0), 3, 32766));
  EXPECT_EQ(w.file("lord/MAIL0.DAT"), nw::mail(5, 5));
  EXPECT_EQ(w.file("lord/MAIL1.DAT"), nw::mail(3, 3));
  EXPECT_FALSE(w.has("lord/MAIL2.DAT"));
  EXPECT_EQ(w.file("lord/MAIL3.DAT"), nw::mail(32767, 1));
}

// A queue that cannot be written: no letter goes out for a removal that
// would not be applied, and the failure is logged once per player.
TEST(ExamineNight, UnwritableQueueSendsNoMail) {
  nw::world w;
  w.due_config();
  const std::string pdat = nw::join({rec("Alice", "Alice Real", 3, 7), rec("Eve", "Eve Real", 2, 9)});
  w.players({pdat});
  w.accounts({});
  w.total(5);
  testw::make_dir(w.orph + "TAKE_KID.DAT");
  const auto r = w.run();
  ASSERT_EQ(r.status, 2) << r.out;
  const std::string cause = w.orph + "TAKE_KID.DAT: Is a directory";
  EXPECT_EQ(w.file("orphan/ORPHAN.ERR"),
            nw::log_text({"Unable to write " + cause, "Unable to Save TAKE_KID.DAT!",
                          "Unable to write " + cause, "Unable to Save TAKE_KID.DAT!",
                          "Unable to read " + cause}));
  EXPECT_NE(r.err.find("KIDSWEEP: Unable to write " + cause + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(testw::list_dir(w.lord), (std::vector<std::string>{"ORPHAN.CFG", "PLAYER.DAT"}));
  EXPECT_EQ(w.file("lord/PLAYER.DAT"), pdat);
  EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(5));
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"),
            nw::log_text({"[Rec = 2] [Players = 2] [Kids = 16] [NPCs = 0] [UnUsed = 0]",
                          "Total Kids in Orphanage = 5       New Kids = 0"}));
  EXPECT_TRUE(w.lock_files().empty());
}

// A queue left behind by a night that ended early is never applied, with
// or without removals of tonight's own.
TEST(ExamineNight, LeftoverQueueIsNotApplied) {
  for (const bool unfit_tonight : {true, false}) {
    SCOPED_TRACE(unfit_tonight ? "one removal tonight" : "no removal tonight");
    nw::world w;
    w.due_config();
    const std::string pdat = nw::join({rec("Alice", "Alice Real", 3, unfit_tonight ? 7 : 6),
                                       rec("Bob", "Bob Real", 1, 20, 1), rec("Carol", "Carol Real", 3, 6)});
    w.players({pdat});
    w.accounts({});
    w.total(3);
    testw::write_file(w.orph + "TAKE_KID.DAT",
                      nw::tk_image(1, 5) + nw::tk_image(2, 3) + nw::tk_image(2, 1));
    ASSERT_EQ(w.run().status, 0);
    std::vector<std::string> log = {"[Rec = 3] [Players = 3] [Kids = " +
                                    std::to_string(unfit_tonight ? 33 : 32) +
                                    "] [NPCs = 0] [UnUsed = 0]"};
    if (unfit_tonight) log.push_back("Took 1 kids from Alice");
    log.push_back(unfit_tonight ? "Total Kids in Orphanage = 4       New Kids = 1"
                                : "Total Kids in Orphanage = 3       New Kids = 0");
    EXPECT_EQ(w.file("orphan/ORPHAN.LOG"), nw::log_text(log));
    EXPECT_EQ(w.file("lord/PLAYER.DAT"), unfit_tonight ? nw::with_kids(pdat, 0, 6) : pdat);
    EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(unfit_tonight ? 4 : 3));
    EXPECT_FALSE(w.has("orphan/TAKE_KID.DAT"));
  }
}

}  // namespace
