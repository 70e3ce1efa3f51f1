// A whole night of the real kidsweep on a world large enough that its
// folder and account lookups move from reading afresh to their indexes in
// mid-night: every player's record, mail, account and the total must come
// out exactly as the rules give, before and after the switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/acct.h"
#include "night_world.h"

namespace {

constexpr int players = 2500;

bool bribes(int i) { return i % 3 == 0; }

TEST(LargeNight, EveryPlayerJudgedExactlyAcrossTheSwitchToIndexes) {
  nw::world w;
  w.due_config();
  std::vector<std::string> recs;
  for (int i = 0; i < players; ++i)
    recs.push_back(nw::rec("P" + std::to_string(i), "R" + std::to_string(i), 1, 5, -1));
  w.players(recs);
  // Accounts in reverse order, then a second account for a few players
  // that must never be touched: the first record of a number is the one.
  std::vector<std::string> accts;
  for (int i = players - 1; i >= 0; --i) accts.push_back(testw::acct_image(static_cast<int16_t>(i), bribes(i) ? 6000 : 100));
  for (int i : {0, 4, 2401}) accts.push_back(testw::acct_image(static_cast<int16_t>(i), 99999));
  w.accounts(accts);
  w.total(10);
  // Mail files already there in another case: one early (read afresh),
  // one late (from the index).
  for (int i : {4, 2401}) testw::write_file(w.lord + "mail" + std::to_string(i) + ".dat", "old\r\n");

  const auto r = w.run();
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string pdat = w.file("lord/PLAYER.DAT");
  int taken_from = 0;
  for (int i = 0; i < players; ++i) {
    SCOPED_TRACE(i);
    const bool skip = bribes(i);
    ASSERT_EQ(nw::kids_of(pdat, static_cast<size_t>(i)), skip ? 5 : 2);
    const std::string mail = "lord/MAIL" + std::to_string(i) + ".DAT";
    if (i == 4 || i == 2401) {
      EXPECT_FALSE(w.has(mail));
      EXPECT_EQ(w.file("lord/mail" + std::to_string(i) + ".dat"), "old\r\n" + nw::mail(5, 3));
    } else if (skip) {
      ASSERT_FALSE(w.has(mail));
    } else {
      ASSERT_EQ(w.file(mail), nw::mail(5, 3));
    }
    taken_from += skip ? 0 : 1;
  }

  std::vector<std::string> expect_accts = accts;
  for (size_t j = 0; j < static_cast<size_t>(players); ++j) {
    const int i = players - 1 - static_cast<int>(j);
    if (bribes(i)) expect_accts[j] = testw::acct_image(static_cast<int16_t>(i), 1000);
  }
  EXPECT_EQ(w.file("orphan/VELMAR.USR"), nw::join(expect_accts));
  EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(static_cast<int16_t>(10 + 3 * taken_from)));

  // The log: every removal in record order, every bribe.
  int took = 0, bribed = 0, next = 0;
  for (const std::string& line : testw::crlf_lines(w.file("orphan/ORPHAN.LOG"))) {
    if (line.find("Took 3 kids from P") != std::string::npos) {
      while (bribes(next)) ++next;
      EXPECT_EQ(line, testw::log_prefix() + "Took 3 kids from P" + std::to_string(next));
      ++next;
      ++took;
    }
    bribed += line.find("has bribed.  Skipped for now.") != std::string::npos;
  }
  EXPECT_EQ(took, taken_from);
  EXPECT_EQ(bribed, players - taken_from);
  EXPECT_TRUE(w.lock_files().empty());
}

}  // namespace
