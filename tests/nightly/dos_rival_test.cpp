// The real kidsweep's worst night (mkworld: 3,277 players, each unfit and
// too poor to bribe, so that each loses children) beside a node that
// follows the DOS lock rule (tests/rival/dos_rival.cpp): it waits three
// seconds at most for a lock, then takes it whoever holds it, and cuts to
// nothing a lock made between its last look and its create. Such a node
// can break a lock of the night's, and then the two may change the same
// file at once. The night cannot prevent that; it must not hide it. Every
// run therefore either keeps every child and coin (the files add up to
// what the night and the node each did), or ends with status 2 and names,
// on standard error and in ORPHAN.ERR, each file whose update may have
// been lost. A run in which the node broke no lock, and the night took
// none over, ends with status 0.
//
// What the two did is known without timing: the node writes down every
// change it made, and how many locks it found there at its create; the
// night logs every removal ("Took N kids from Player i").
//
// Every other run the node changes the orphanage's total alone: of the
// three files it is the one the night changes in the same bytes, so that
// a broken lock there can lose an update (the night changes one player's
// record at a time, which the node hardly ever picks, and in a night with
// no bribes no account).
//
// The suite makes a few runs; the full thirty, and thirty beside a night of
// 32,767 players, by hand:
//   build/tests/test_nightly --gtest_also_run_disabled_tests
//       --gtest_filter='DosRival.DISABLED_*'
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/acct.h"
#include "night_world.h"
#include "support/world.h"

namespace {

// The players of the world the suite's runs use; the longest runs by hand
// take the most a world holds.
constexpr int suite_players = 3277;
constexpr int most_players = 32767;
constexpr int16_t total_before = 42;  // mkworld's orphanage total
// The node's pause between its look and its create, and between its read
// and its write, in microseconds: a DOS program under an emulator takes
// about so long between two of its calls.
const char* const slow_us = "1000";

// What the node did in one run (its result file).
struct node_result {
  std::map<int, int> kids, gold;  // changes made, by record
  int orphan = 0;
  std::map<std::string, int> found;  // locks found there at its create, by kind of change
  int broke = -1, waited_out = -1, errors = -1;
};

node_result read_result(const std::string& path) {
  node_result r;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string kind, value;
    ls >> kind >> value;
    if (kind == "found") {
      ++r.found[value];
      continue;
    }
    const int n = std::atoi(value.c_str());
    if (kind == "kids") ++r.kids[n];
    if (kind == "gold") ++r.gold[n];
    if (kind == "orphan") ++r.orphan;
    if (kind == "broke") r.broke = n;
    if (kind == "waited_out") r.waited_out = n;
    if (kind == "errors") r.errors = n;
  }
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    v.push_back(l);
  }
  return v;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether one line of text names the file (its folder and name, as every
// form of its path ends) as one whose update may have been lost.
bool names_lost_update(const std::string& text, const std::string& file) {
  for (const std::string& l : lines_of(text)) {
    const std::string low = lower(l);
    if (l.find(file) != std::string::npos &&
        (low.find("lost") != std::string::npos || low.find("update") != std::string::npos))
      return true;
  }
  return false;
}

// One run's figures, for the summary.
struct run_figures {
  int status = -1;
  int broke = 0, waited_out = 0, changes = 0;
  std::string found;                 // locks found there, by kind of change
  std::vector<std::string> damaged;  // files that do not add up
  bool silent = false;               // a damaged file the night did not name, or status not 2
};

// One night beside the node; EXPECTs the verdict and returns the figures.
run_figures one_run(int seed, bool total_only, int players) {
  run_figures fig;
  testw::temp_dir top;
  const std::string root = top.path + "/w";
  const auto made = testw::run_program(
      MKWORLD_BIN, {root, "--players", std::to_string(players), "--mix", "worst"}, top.path);
  EXPECT_EQ(made.status, 0) << made.err;
  if (made.status != 0) return fig;
  const std::string lord = root + "/lord/", orph = root + "/orphan/";
  const std::string pdat_before = testw::read_file(lord + "PLAYER.DAT");
  const std::string usr_before = testw::read_file(orph + "VELMAR.USR");

  const std::string result = top.path + "/node.txt";
  const pid_t node = fork();
  if (node == 0) {
    const std::string s = std::to_string(seed);
    std::vector<const char*> argv = {DOS_RIVAL_BIN, lord.c_str(), orph.c_str(), s.c_str(), result.c_str(),
                                     "--slow", slow_us};
    if (total_only) argv.insert(argv.end(), {"--only", "orphan"});
    argv.push_back(nullptr);
    execv(DOS_RIVAL_BIN, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  // The node is at work before the night begins and stops after it ends.
  while (!testw::file_exists(result + ".ready") && waitpid(node, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto night = testw::run_program(KIDSWEEP_BIN, {}, root, "", 600);
  kill(node, SIGTERM);
  int st = 0;
  EXPECT_EQ(waitpid(node, &st, 0), node);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "node status " << st;
  const node_result r = read_result(result);
  EXPECT_GE(r.broke, 0) << "no result from the node";
  EXPECT_EQ(r.errors, 0);
  fig.status = night.status;
  fig.broke = r.broke;
  fig.waited_out = r.waited_out;
  for (const auto& [kind, n] : r.found) fig.found += " " + kind + " " + std::to_string(n);
  fig.changes = r.orphan;
  for (const auto& [rec, n] : r.kids) fig.changes += n;
  for (const auto& [rec, n] : r.gold) fig.changes += n;

  // The night's removals, as it logged them.
  const std::string log = testw::read_file(orph + "ORPHAN.LOG");
  std::map<int, int> took;
  int took_total = 0;
  static const std::regex took_line("Took ([0-9]+) kids from Player ([0-9]+)\r");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), took_line); it != std::sregex_iterator();
       ++it) {
    took[std::stoi((*it)[2])] += std::stoi((*it)[1]);
    took_total += std::stoi((*it)[1]);
  }
  // Every player is unfit whatever the node added: each loses children,
  // until the orphanage is full (a night of 32,767 players fills it), after
  // which the children are given back and no removal is logged.
  if (total_before + took_total + r.orphan < 32767) {
    EXPECT_EQ(took.size(), static_cast<size_t>(players)) << "removals logged";
  } else {
    EXPECT_GT(took.size(), 0u) << "removals logged";
  }

  // PLAYER.DAT: each record as it was, its kids field raised by the node
  // and lowered by what the night took from it.
  std::string pdat_want = pdat_before;
  for (int i = 0; i < players; ++i) {
    const int16_t kids = nw::kids_of(pdat_before, static_cast<size_t>(i));
    const auto k = r.kids.find(i);
    const auto t = took.find(i);
    pdat_want = nw::with_kids(pdat_want, static_cast<size_t>(i),
                              static_cast<int16_t>(kids + (k == r.kids.end() ? 0 : k->second) -
                                                   (t == took.end() ? 0 : t->second)));
  }
  // VELMAR.USR: the node's gold (nobody can bribe: the night charges none).
  std::string usr_want = usr_before;
  for (const auto& [rec, n] : r.gold) {
    auto* at = reinterpret_cast<uint8_t*>(usr_want.data()) +
               static_cast<size_t>(rec) * orph::acctrec_size + orph::acct_off::gold;
    orph::put_u32(at, orph::get_u32(at) + static_cast<uint32_t>(n));
  }
  const int16_t total_want = static_cast<int16_t>(total_before + took_total + r.orphan);
  if (testw::read_file(lord + "PLAYER.DAT") != pdat_want) fig.damaged.push_back("lord/PLAYER.DAT");
  if (testw::read_file(orph + "ORPHAN.DAT") != nw::i16_image(total_want))
    fig.damaged.push_back("orphan/ORPHAN.DAT");
  if (testw::read_file(orph + "VELMAR.USR") != usr_want) fig.damaged.push_back("orphan/VELMAR.USR");

  const std::string err_log =
      testw::file_exists(orph + "ORPHAN.ERR") ? testw::read_file(orph + "ORPHAN.ERR") : "";
  EXPECT_TRUE(night.status == 0 || night.status == 2) << night.status << "\n" << night.err;
  if (!fig.damaged.empty()) {
    EXPECT_EQ(night.status, 2) << "a file does not add up: " << fig.damaged.front() << "\n" << night.err;
    fig.silent = night.status != 2;
    for (const std::string& f : fig.damaged) {
      const bool on_stderr = names_lost_update(night.err, f), in_log = names_lost_update(err_log, f);
      EXPECT_TRUE(on_stderr) << f << " does not add up and standard error does not say so:\n"
                             << night.err;
      EXPECT_TRUE(in_log) << f << " does not add up and ORPHAN.ERR does not say so:\n" << err_log;
      fig.silent |= !on_stderr || !in_log;
    }
  }
  // No lock broken: a night like any other.
  if (r.broke == 0 && err_log.find("taken over") == std::string::npos) {
    EXPECT_EQ(night.status, 0) << "the node broke no lock, the night took none over\n"
                               << night.err << "\nORPHAN.ERR:\n" << err_log;
  }
  return fig;
}

// A lock the node found there at all three of its looks (waited_out) is one
// it then took over from a night at work; with `never_waited_out` no run
// may have one.
void runs_beside_the_node(int runs, int players, bool never_waited_out = false) {
  int broken = 0, damaged = 0, silent = 0, status2 = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const bool total_only = run % 2 == 1;
    const run_figures f = one_run(run + 1, total_only, players);
    if (never_waited_out) {
      EXPECT_EQ(f.waited_out, 0) << "the node took a lock over after three looks";
    }
    std::string files;
    for (const auto& d : f.damaged) files += " " + d;
    std::printf("[ figure ] run %d (%s): status %d; node's changes %d, locks it found there at its"
                " create %d (%d after three waits;%s); does not add up:%s%s\n",
                run, total_only ? "the total alone" : "all three files", f.status, f.changes, f.broke,
                f.waited_out, f.found.c_str(), files.empty() ? " nothing" : files.c_str(),
                f.silent ? " (not reported)" : "");
    broken += f.broke > 0;
    damaged += !f.damaged.empty();
    silent += f.silent;
    status2 += f.status == 2;
  }
  std::printf("[ figure ] %d runs: the node broke a lock in %d, a file did not add up in %d"
              " (unreported in %d), status 2 in %d\n",
              runs, broken, damaged, silent, status2);
}

TEST(DosRival, EveryRunKeepsEveryChildAndCoinOrNamesTheFileWhoseUpdateMayBeLost) {
  runs_beside_the_node(4, suite_players);  // a few for every run of the suite; thirty below
}

TEST(DosRival, DISABLED_ThirtyRuns) { runs_beside_the_node(30, suite_players); }

// The night's locks are taken once a block and never stay busy more than
// two seconds in a row: beside the longest worst night, the node finds each
// one free within its three looks, every run.
TEST(DosRival, DISABLED_ThirtyRunsOfTheLongestNightNeverWaitOut) {
  runs_beside_the_node(30, most_players, true);
}

}  // namespace
