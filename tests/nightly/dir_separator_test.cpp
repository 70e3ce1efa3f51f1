// The real kidsweep with directories in ORPHAN.CFG that lack their trailing
// separator: every file is still found in, and written to, its directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "night_world.h"
#include "support/world.h"

namespace {

using nw::rec;
using testw::acct_image;

std::string backslashed(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

TEST(KidsweepDirectories, DirectoriesWithoutSeparatorStillNameTheirFiles) {
  struct tc {
    const char* what;
    std::string lord;  // as stored; "@" stands for the world's root
    std::string orph;
  };
  // The folders on disk are lord and orphan, so the two upper-case rows pass only if the lookup
  // ignores case as well as adding the separator.
  const tc cases[] = {
      {"absolute", "@/lord", "@/orphan"},
      {"relative, upper case", "LORD", "ORPHAN"},
      {"DOS spelling", "\\@\\LORD", "\\@\\ORPHAN"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    nw::world w;
    // Text without "@" stays relative. The DOS row already has a backslash before "@", so the root
    // loses its leading slash first: /tmp/w gives \tmp\w\LORD, not a doubled backslash.
    auto stored = [&](std::string s) {
      const size_t p = s.find('@');
      if (p == std::string::npos) return s;
      const std::string root = s[0] == '\\' ? backslashed(w.root.substr(1)) : w.root;
      return s.replace(p, 1, root);
    };
    // The stored day must differ from today or the night counts as done: day 5 stores 6, day 31
    // wraps to 1.
    w.config(static_cast<int16_t>(testw::today_day() % 31 + 1), 1, stored(c.lord), stored(c.orph));
    // Alice may keep twice her level, 6 of 7 children, so 1 is taken and the total goes from 4 to
    // 5. Bob is 5 over his limit, but his account pays the bribe.
    const std::string pdat = nw::join({rec("Alice", "Alice Real", 3, 7), rec("Bob", "Bob Real", 2, 9)});
    w.players({pdat});
    w.accounts({acct_image(1, 8000)});
    w.total(4);

    const auto r = w.run();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(w.file("lord/PLAYER.DAT"), nw::with_kids(pdat, 0, 6));
    EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(5));
    EXPECT_EQ(w.file("lord/MAIL0.DAT"), nw::mail(7, 1));
    EXPECT_EQ(w.file("orphan/ORPHAN.LOG"),
              nw::log_text({"[Rec = 2] [Players = 2] [Kids = 16] [NPCs = 0] [UnUsed = 0]",
                            "Bob has bribed.  Skipped for now.", "Took 1 kids from Alice",
                            "Total Kids in Orphanage = 5       New Kids = 1"}));
    // Both saved copies hold today's day and the directories exactly as configured, with no
    // separator added.
    const std::string saved = testw::config_image(stored(c.lord), stored(c.orph),
                                                  static_cast<int16_t>(testw::today_day()), 1);
    EXPECT_EQ(w.file("lord/ORPHAN.CFG"), saved);
    EXPECT_EQ(w.file("orphan/ORPHAN.CFG"), saved);
    // Nothing was written beside the directories under a run-together name.
    EXPECT_EQ(testw::list_dir(w.root),
              (std::vector<std::string>{"ORPHAN.CFG", "lord", "orphan"}));
    EXPECT_EQ(testw::list_dir(w.lord),
              (std::vector<std::string>{"MAIL0.DAT", "ORPHAN.CFG", "PLAYER.DAT"}));
    // An exact listing also shows that no TAKE_KID.DAT queue, ORPHAN.ERR or lock file stays
    // behind.
    EXPECT_EQ(testw::list_dir(w.orph), (std::vector<std::string>{"ORPHAN.CFG", "ORPHAN.DAT",
                                                                  "ORPHAN.LOG", "VELMAR.USR"}));
  }
}

}  // namespace
