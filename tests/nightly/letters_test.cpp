// The letters of the real kidsweep: a letter only for a removal that was
// applied, and a queue left by a night that stopped read the next night
// for the letters it still owes and the removals it cannot vouch for.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "night_trace.h"
#include "night_world.h"
#include "support/world.h"

namespace {

using nw::rec;

// A transfer that cannot lock PLAYER.DAT or ORPHAN.DAT (the lock's first
// file-changing call after the transfer's read of the queue fails with
// EACCES, through ORPH_FAULT, aimed by a traced undisturbed night): the
// removal is not applied or is given back, and no letter goes out.
TEST(Letters, ATransferThatCannotLockSendsNoLetter) {
  const auto build = [](nw::world& w) {
    w.due_config();
    w.players({rec("Alice", "Alice Real", 3, 7)});  // 1 to take
    w.accounts({});
    w.total(10);
  };
  struct lock_case {
    const char* lock;                // the lock that cannot be made
    std::vector<std::string> after;  // the log's entries after the census
  };
  const lock_case cases[] = {
      {"lord/PLAYER.DAX", {"Total Kids in Orphanage = 10       New Kids = 0"}},
      {"orphan/ORPHAN.DAX",
       {"Gave 1 kids back to Alice: ORPHAN.DAT could not be updated",
        "Total Kids in Orphanage = 10       New Kids = 0"}},
  };
  for (const lock_case& c : cases) {
    SCOPED_TRACE(c.lock);
    nw::world traced;
    build(traced);
    long long nth = 0;
    bool transfer = false;
    for (const auto& t : nw::trace_night(traced)) {
      transfer = transfer || (t.call == "pread" && nw::ends_with(t.path, "/TAKE_KID.DAT"));
      if (transfer && t.change > 0 && nw::ends_with(t.path, std::string("/") + c.lock)) {
        nth = t.change;
        break;
      }
    }
    ASSERT_GT(nth, 0) << "no call on " << c.lock << " in the transfer";

    nw::world w;
    build(w);
    const std::string pdat = w.file("lord/PLAYER.DAT");
    testw::run_result r;
    {
      nw::env_var f("ORPH_FAULT", "change:" + std::to_string(nth) + ":" + std::to_string(EACCES));
      r = w.run();
    }
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("Unable to write " + w.root + "/" + c.lock + ": Permission denied"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(w.has("lord/MAIL0.DAT")) << "a letter for a removal that was not made";
    EXPECT_EQ(w.file("lord/PLAYER.DAT"), pdat);
    EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(10));
    std::vector<std::string> entries = {"[Rec = 1] [Players = 1] [Kids = 7] [NPCs = 0] [UnUsed = 0]"};
    entries.insert(entries.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(w.file("orphan/ORPHAN.LOG"), nw::log_text(entries));
    EXPECT_FALSE(w.has("orphan/TAKE_KID.DAT"));
    EXPECT_TRUE(w.lock_files().empty());
  }
}

// A queue an earlier night left with a removal at each mark: the dry run
// says what the night would do with it and writes nothing; the night sends
// the letter of the removal marked applied (the children the record holds
// now and those taken), names the removals marked applying and mailing in
// ORPHAN.ERR with no letter, applies none of it, and does tonight's own
// removal as any night.
TEST(Letters, ALeftoverQueueGetsItsOwedLettersAndNamesWhatItCannotVouchFor) {
  nw::world w;
  w.due_config();
  const std::string pdat = nw::join({rec("Ann", "Ann Real", 10, 3), rec("Bob", "Bob Real", 10, 6),
                                     rec("Cy", "Cy Real", 10, 4), rec("Dot", "Dot Real", 10, 2),
                                     rec("Eve", "Eve Real", 1, 5)});
  w.players({pdat});
  w.accounts({});
  w.total(20);
  testw::write_file(w.orph + "TAKE_KID.DAT",
                    nw::join({nw::tk_image(0, 2, 2), nw::tk_image(1, 4, 1), nw::tk_image(2, 3, 3),
                              nw::tk_image(3, 1, 4), nw::tk_image(4, 2, 0), nw::tk_image(-1, 2, 2),
                              nw::tk_image(3, 0, 2)}));
  const std::string unknown =
      "An earlier night's removal of 4 kids from Bob (player 1) may or may not have been applied; "
      "no letter was sent";
  const std::string unsent = "An earlier night took 3 kids from Cy (player 2); its letter may not have been sent";

  const auto before = w.snapshot();
  const auto dry = w.run({"--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_EQ(dry.err, "");
  for (const std::string& line :
       {std::string("Would send the letter of an earlier night's removal to MAIL0.DAT: 2 of 5 kids"),
        "Would enter in ORPHAN.ERR: " + unknown, "Would enter in ORPHAN.ERR: " + unsent})
    EXPECT_NE(dry.out.find(line + "\n"), std::string::npos) << line << " in\n" << dry.out;
  EXPECT_TRUE(w.snapshot() == before) << "the dry run changed the world";

  const auto r = w.run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(w.file("lord/MAIL0.DAT"), nw::mail(5, 2));
  EXPECT_EQ(w.file("lord/MAIL4.DAT"), nw::mail(5, 3));
  EXPECT_EQ(testw::list_dir(w.lord),
            (std::vector<std::string>{"MAIL0.DAT", "MAIL4.DAT", "ORPHAN.CFG", "PLAYER.DAT"}));
  EXPECT_EQ(w.file("orphan/ORPHAN.ERR"), nw::log_text({unknown, unsent}));
  EXPECT_EQ(w.file("orphan/ORPHAN.LOG"),
            nw::log_text({"[Rec = 5] [Players = 5] [Kids = 20] [NPCs = 0] [UnUsed = 0]",
                          "Sent Ann (player 0) the letter of an earlier night's removal of 2 kids",
                          "Took 3 kids from Eve", "Total Kids in Orphanage = 23       New Kids = 3"}));
  EXPECT_EQ(w.file("lord/PLAYER.DAT"), nw::with_kids(pdat, 4, 2));
  EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(23));
  EXPECT_FALSE(w.has("orphan/TAKE_KID.DAT"));
  EXPECT_TRUE(w.lock_files().empty());
}

}  // namespace
