// A night of the real kidsweep over unfit players while rival programs on
// "other nodes" keep changing the same files under the same lock convention
// (tests/rival/lock_rival.cpp): busy nodes, a node that holds its lock long
// with short gaps, one that holds it briefly and often, and nodes that spell
// the locks in lower case, through a FUSE mount of the world. Afterwards
// every rival increment must be in the files next to the night's own
// changes, and every removal must have happened exactly once: any
// read-modify-write that is not under one hold of its lock, a lock of
// another spelling missed, a live lock taken over or a release that deletes
// a lock another program holds, loses increments here.
//
// The night overlaps the rivals by construction: the first rival takes the
// PLAYER.DAT lock before the night starts and lets go only once the night
// holds its gate (ORPHAN.CFX exists), so the night waits for it and its
// first increment falls within the night.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/acct.h"
#include "night_world.h"
#include "support/world.h"

namespace {

constexpr size_t bank_at = 113;  // the field of PLAYER.DAT the rivals raise
constexpr size_t gold_at = 95;   // the account's fund, VELMAR.USR

double monotonic_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

uint32_t u32_at(const std::string& s, size_t at) {
  return orph::get_u32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}
void add_u32(std::string& s, size_t at, uint32_t n) {
  orph::put_u32(reinterpret_cast<uint8_t*>(s.data()) + at, u32_at(s, at) + n);
}

// Player i: level 1 to 5, two to four children over twice the level, so
// that every player is unfit. Every third player has a fund for the bribe,
// every third one an account too small for it, the rest no account.
struct player_plan {
  int16_t level;
  int16_t kids;
  int16_t surplus;
  bool bribes;
  int account;  // record in VELMAR.USR, -1: none
};

std::vector<player_plan> make_plan(int players) {
  std::vector<player_plan> v;
  int accounts = 0;
  for (int i = 0; i < players; ++i) {
    player_plan p;
    p.level = static_cast<int16_t>(1 + i % 5);
    p.surplus = static_cast<int16_t>(2 + i % 3);
    p.kids = static_cast<int16_t>(2 * p.level + p.surplus);
    p.bribes = i % 3 == 0;
    p.account = i % 3 == 2 ? -1 : accounts++;
    v.push_back(p);
  }
  return v;
}

uint32_t initial_gold(int i) { return i % 3 == 0 ? 5000u + static_cast<uint32_t>(i) : 100u; }

struct rival_run {
  pid_t pid = -1;
  std::string result;
};

// A rival on the folders lord/ and orph/ (as it reaches them), with its
// result beside the world.
rival_run start_rival(const std::string& results, const std::string& lord, const std::string& orph,
                      int seed, const std::vector<std::string>& options) {
  rival_run r;
  r.result = results + "/rival" + std::to_string(seed) + ".txt";
  r.pid = fork();
  if (r.pid == 0) {
    int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0);
    dup2(nul, 1);
    const std::string s = std::to_string(seed);
    std::vector<const char*> argv = {LOCK_RIVAL_BIN, lord.c_str(), orph.c_str(), s.c_str(),
                                     r.result.c_str()};
    for (const auto& o : options) argv.push_back(o.c_str());
    argv.push_back(nullptr);
    execv(LOCK_RIVAL_BIN, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  return r;
}

bool wait_for_file(const std::string& path) {
  for (int i = 0; i < 60000 && !testw::file_exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return testw::file_exists(path);
}

// A bindfs mount of one folder over another, unmounted when it goes.
struct fuse_mount {
  std::string at;
  bool mounted = false;
  std::string why_not;
  fuse_mount(const std::string& from, const std::string& to) : at(to) {
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
      why_not = "bindfs is not installed";
      return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not = "no usable /dev/fuse here";
      return;
    }
    testw::make_dir(to);
    const std::string cmd = "bindfs '" + from + "' '" + to + "' >/dev/null 2>&1";
    mounted = std::system(cmd.c_str()) == 0;
    if (!mounted) why_not = "bindfs could not mount (FUSE not permitted here)";
  }
  ~fuse_mount() {
    if (!mounted) return;
    const std::string cmd = "fusermount3 -u '" + at + "' 2>/dev/null || fusermount -u '" + at +
                            "' 2>/dev/null || umount '" + at + "'";
    if (std::system(cmd.c_str()) != 0) umount2(at.c_str(), MNT_DETACH);
  }
};

// What the rivals did, added up.
struct tally {
  std::map<int, uint32_t> player, account;
  int orphan = 0;
  int during_night = 0;  // increments written while kidsweep ran
  int kinds_during_night[3] = {0, 0, 0};
  double first_at = -1;  // the time of the first increment of the first rival
  int takeovers = 0;
  int errors = 0;
  int total = 0;
};

void add_result(const std::string& path, double night_from, double night_to, tally& t) {
  std::ifstream in(path);
  ASSERT_TRUE(in) << "no result from a rival: " << path;
  std::string kind;
  bool ended = false;
  while (in >> kind) {
    if (kind == "takeovers") {
      int n;
      in >> n;
      t.takeovers += n;
      continue;
    }
    if (kind == "errors") {
      int n;
      in >> n;
      t.errors += n;
      ended = true;
      continue;
    }
    int rec;
    double at;
    in >> rec >> at;
    const int k = kind == "player" ? 0 : kind == "account" ? 1 : 2;
    if (t.first_at < 0) t.first_at = at;
    if (k == 0) ++t.player[rec];
    if (k == 1) ++t.account[rec];
    if (k == 2) ++t.orphan;
    ++t.total;
    if (at >= night_from && at <= night_to) {
      ++t.during_night;
      ++t.kinds_during_night[k];
    }
  }
  EXPECT_TRUE(ended) << "truncated result " << path;
}

struct rival_case {
  const char* name;
  int players;
  int rivals;
  std::vector<std::string> options;  // of every rival
  bool fuse;                         // the night and the rivals reach the world through bindfs
};

void PrintTo(const rival_case& c, std::ostream* os) { *os << c.name; }

class RivalWriters : public ::testing::TestWithParam<rival_case> {};

TEST_P(RivalWriters, EveryRivalIncrementAndEveryRemovalLandsExactlyOnce) {
  const rival_case& c = GetParam();
  const int players = c.players;
  nw::world w;
  // Where the night and the rivals reach the world: the world itself, or a
  // FUSE mount of it.
  std::unique_ptr<fuse_mount> mnt;
  std::string root = w.root, lord = w.lord, orph = w.orph;
  testw::temp_dir outside;  // the rivals' results, off the world
  if (c.fuse) {
    mnt = std::make_unique<fuse_mount>(w.root, outside.path + "/mnt");
    if (!mnt->mounted) GTEST_SKIP() << mnt->why_not;
    root = mnt->at;
    lord = root + "/lord/";
    orph = root + "/orphan/";
  }
  w.config(static_cast<int16_t>(testw::today_day() % 31 + 1), 1, lord, orph);
  const std::vector<player_plan> plan = make_plan(players);
  std::vector<std::string> recs, accts;
  for (int i = 0; i < players; ++i) {
    const std::string name = "P" + std::to_string(i);
    recs.push_back(nw::rec(name, "Real " + name, plan[i].level, plan[i].kids));
    if (plan[i].account >= 0) accts.push_back(testw::acct_image(static_cast<int16_t>(i), initial_gold(i)));
  }
  w.players(recs);
  w.accounts(accts);
  w.total(0);
  const std::string player_before = w.file("lord/PLAYER.DAT");
  const std::string accounts_before = w.file("orphan/VELMAR.USR");

  std::vector<rival_run> runs;
  for (int s = 1; s <= c.rivals; ++s) {
    std::vector<std::string> o = c.options;
    if (s == 1) o.insert(o.end(), {"--first-hold-until", root + "/ORPHAN.CFX"});
    runs.push_back(start_rival(outside.path, lord, orph, s, o));
  }
  const bool rival_holds = wait_for_file(runs[0].result + ".ready");
  const double night_from = monotonic_s();
  const auto night = testw::run_program(KIDSWEEP_BIN, {}, root, "", 600);
  const double night_to = monotonic_s();
  for (const auto& r : runs) kill(r.pid, SIGTERM);
  for (const auto& r : runs) {
    int st = 0;
    ASSERT_EQ(waitpid(r.pid, &st, 0), r.pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "rival status " << st;
  }
  ASSERT_TRUE(rival_holds) << "the first rival never took its lock";
  tally t;
  for (const auto& r : runs) add_result(r.result, night_from, night_to, t);
  mnt.reset();

  std::printf("[ figure ] %s: %d players, night %.2f s; rival increments %d (%d while the night ran:"
              " %d player, %d account, %d total); rival take-overs %d\n",
              c.name, players, night_to - night_from, t.total, t.during_night,
              t.kinds_during_night[0], t.kinds_during_night[1], t.kinds_during_night[2],
              t.takeovers);
  ASSERT_EQ(night.status, 0) << night.err;
  EXPECT_EQ(t.errors, 0);
  // The first rival's first increment was made while the night waited for
  // it (see above); nobody took a live lock over.
  EXPECT_GE(t.first_at, night_from);
  EXPECT_LE(t.first_at, night_to);
  EXPECT_EQ(t.takeovers, 0) << "a rival waited three seconds for one of the night's locks";
  const std::string err_log = w.has("orphan/ORPHAN.ERR") ? w.file("orphan/ORPHAN.ERR") : "";
  EXPECT_EQ(err_log.find("taken over"), std::string::npos) << err_log;

  // PLAYER.DAT: the rivals' bank increments, and the removals, nothing else.
  std::string player_want = player_before;
  int removed = 0;
  for (int i = 0; i < players; ++i) {
    const size_t base = static_cast<size_t>(i) * orph::lord_user_size;
    if (!plan[i].bribes) {
      player_want = nw::with_kids(player_want, static_cast<size_t>(i), static_cast<int16_t>(2 * plan[i].level));
      removed += plan[i].surplus;
    }
    add_u32(player_want, base + bank_at, t.player[i]);
  }
  const std::string player_after = w.file("lord/PLAYER.DAT");
  ASSERT_EQ(player_after.size(), player_want.size());
  for (int i = 0; i < players; ++i) {
    const size_t base = static_cast<size_t>(i) * orph::lord_user_size;
    EXPECT_EQ(player_after.substr(base, orph::lord_user_size), player_want.substr(base, orph::lord_user_size))
        << "player " << i << ": bank " << u32_at(player_after, base + bank_at) << " want "
        << u32_at(player_want, base + bank_at) << ", kids " << nw::kids_of(player_after, i) << " want "
        << nw::kids_of(player_want, i);
  }

  // VELMAR.USR: the rivals' gold increments less the bribes, once each.
  std::string accounts_want = accounts_before;
  for (int i = 0; i < players; ++i) {
    if (plan[i].account < 0) continue;
    const size_t at = static_cast<size_t>(plan[i].account) * orph::acctrec_size + gold_at;
    add_u32(accounts_want, at, t.account[plan[i].account] - (plan[i].bribes ? 5000u : 0u));
  }
  EXPECT_EQ(w.file("orphan/VELMAR.USR"), accounts_want);

  // ORPHAN.DAT: the night's removals and the rivals' increments.
  EXPECT_EQ(w.file("orphan/ORPHAN.DAT"), nw::i16_image(static_cast<int16_t>(removed + t.orphan)));

  // The activity log: each bribe and each removal once, in player order.
  int kids_total = 0;
  for (const auto& p : plan) kids_total += p.kids;
  const std::string n = std::to_string(players);
  std::vector<std::string> entries = {"[Rec = " + n + "] [Players = " + n + "] [Kids = " +
                                      std::to_string(kids_total) + "] [NPCs = 0] [UnUsed = 0]"};
  for (int i = 0; i < players; ++i)
    if (plan[i].bribes) entries.push_back("P" + std::to_string(i) + " has bribed.  Skipped for now.");
  for (int i = 0; i < players; ++i)
    if (!plan[i].bribes)
      entries.push_back("Took " + std::to_string(plan[i].surplus) + " kids from P" + std::to_string(i));
  const std::string log = w.file("orphan/ORPHAN.LOG");
  const std::string want_head = nw::log_text(entries);
  ASSERT_EQ(log.substr(0, want_head.size()), want_head);
  const std::string closing = log.substr(want_head.size());
  EXPECT_NE(closing.find("Total Kids in Orphanage = "), std::string::npos) << closing;
  EXPECT_NE(closing.find("New Kids = " + std::to_string(removed) + "\r\n"), std::string::npos) << closing;
  EXPECT_EQ(testw::crlf_lines(closing).size(), 1u) << closing;

  // One letter for each removal, none for a bribe.
  for (int i = 0; i < players; ++i) {
    const std::string mail = "lord/MAIL" + std::to_string(i) + ".DAT";
    if (plan[i].bribes)
      EXPECT_FALSE(w.has(mail)) << mail;
    else
      EXPECT_EQ(w.file(mail), nw::mail(plan[i].kids, plan[i].surplus)) << mail;
  }

  EXPECT_TRUE(w.lock_files().empty()) << w.lock_files().front();
  EXPECT_FALSE(w.has("orphan/TAKE_KID.DAT"));
  if (!err_log.empty()) std::printf("night's error log:\n%s", err_log.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, RivalWriters,
    ::testing::Values(
        // Four nodes at work in every file, a few increments a second each.
        rival_case{"BusyNodes", 300, 4, {}, false},
        // A node that holds PLAYER.DAX 150 ms and lets go for 3 ms: the night
        // must catch the gaps, never take the live lock over.
        rival_case{"LongHoldsShortGaps", 24, 1, {"--only", "player", "--hold", "150", "--gap", "3"}, false},
        // Two nodes that hold each lock 2 ms and rest 1 ms.
        rival_case{"ShortHoldsOften", 1000, 2, {"--hold", "2", "--gap", "1"}, false},
        // Two nodes that spell the locks in lower case, through a FUSE mount.
        rival_case{"LowerCaseThroughFuse", 300, 2, {"--lower", "--hold", "2", "--gap", "1"}, true}),
    [](const ::testing::TestParamInfo<rival_case>& i) { return std::string(i.param.name); });

}  // namespace
