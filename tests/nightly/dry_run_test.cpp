// kidsweep --dry-run against the real night on the same worlds: the same
// decisions, player by player, and the world byte for byte as it was after
// the dry run; and the summary line of every night (quiet or not) against
// what the night logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "night_world.h"
#include "support/world.h"

namespace {

using nw::rec;

// A name as the screen shows it: colour codes (a backtick and its
// character) left out.
std::string shown(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '`') {
      ++i;
      continue;
    }
    out += name[i];
  }
  return out;
}

// What a night decided: who bribed, who lost how many children, and the
// totals.
struct decisions {
  std::multiset<std::string> bribes;
  std::multiset<std::pair<std::string, int>> taken;
  std::multiset<std::pair<std::string, int>> given_back;  // a full orphanage
  int total = -1;
  int new_kids = -1;
  bool operator==(const decisions&) const = default;
};

void PrintTo(const decisions& d, std::ostream* os) {
  *os << "bribes:";
  for (const auto& b : d.bribes) *os << " " << b;
  *os << "; taken:";
  for (const auto& [n, k] : d.taken) *os << " " << n << "=" << k;
  *os << "; given back:";
  for (const auto& [n, k] : d.given_back) *os << " " << n << "=" << k;
  *os << "; total " << d.total << ", new " << d.new_kids;
}

decisions from_dry_run(const std::string& out) {
  decisions d;
  static const std::regex take("^Would take (\\d+) kids from (.*) \\(player \\d+, .*$");
  static const std::regex bribe("^(.*) \\(player \\d+, -?\\d+ children, level -?\\d+\\) would bribe: .*$");
  static const std::regex total("^Total Kids in Orphanage would be (\\d+) \\(now \\d+\\)$");
  static const std::regex sum("^Dry run: \\d+ players judged, \\d+ bribes, (\\d+) children taken .*$");
  static const std::regex back("^Would give (\\d+) kids back to (.*): the Orphanage is full$");
  std::smatch m;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, m, take)) d.taken.insert({m[2], std::stoi(m[1])});
    else if (std::regex_match(line, m, bribe)) d.bribes.insert(m[1]);
    else if (std::regex_match(line, m, total)) d.total = std::stoi(m[1]);
    else if (std::regex_match(line, m, sum)) d.new_kids = std::stoi(m[1]);
    else if (std::regex_match(line, m, back)) d.given_back.insert({m[2], std::stoi(m[1])});
  }
  return d;
}

decisions from_log(const std::string& log) {
  decisions d;
  static const std::regex take("^Took (\\d+) kids from (.*)$");
  static const std::regex bribe("^(.*) has bribed\\.  Skipped for now\\.$");
  static const std::regex total("^Total Kids in Orphanage = (\\d+) +New Kids = (\\d+)$");
  static const std::regex back("^Gave (\\d+) kids back to (.*): the Orphanage is full$");
  std::smatch m;
  for (std::string line : testw::crlf_lines(log)) {
    if (line.rfind(testw::log_prefix(), 0) != 0) continue;
    line.erase(0, testw::log_prefix().size());
    if (std::regex_match(line, m, take)) d.taken.insert({shown(m[2]), std::stoi(m[1])});
    else if (std::regex_match(line, m, bribe)) d.bribes.insert(shown(m[1]));
    else if (std::regex_match(line, m, total)) d.total = std::stoi(m[1]), d.new_kids = std::stoi(m[2]);
    else if (std::regex_match(line, m, back)) d.given_back.insert({shown(m[2]), std::stoi(m[1])});
  }
  return d;
}

// A small world of the cases at the rule's edges: a fund of exactly the
// bribe and one short of it, a married player, a negative level, an NPC
// with too many children, an unused record, a colour code in a name, and
// a queue left by a night that stopped (which the dry run leaves alone).
void edge_world(nw::world& w) {
  w.due_config();
  w.players({rec("Ann", "Ann R", 1, 5), rec("Bea", "Bea R", 1, 5), rec("Cy", "Cy R", 2, 9, 3),
             rec("Dot", "Dot R", -2, 4), rec("Gob", "NPC Gob", 1, 6), rec("Old", "X", 1, 9),
             rec("`4Red`2", "Red R", 3, 7), rec("Fit", "Fit R", 5, 10)});
  w.accounts({testw::acct_image(0, 5000), testw::acct_image(1, 4999), testw::acct_image(6, 100)});
  w.total(32760);  // near the top: the total stops at 32767
  testw::write_file(w.orph + "TAKE_KID.DAT", nw::tk_image(3, 1));
}

struct world_case {
  const char* what;
  std::vector<std::string> mkworld;  // mkworld's arguments after the folder; empty: edge_world
};

TEST(KidsweepDryRun, ShowsTheNightsDecisionsAndWritesNothing) {
  const world_case cases[] = {
      {"the sample world", {"--sample"}},
      {"typical, 300 players", {"--players", "300", "--mix", "typical"}},
      {"worst, 300 players", {"--players", "300", "--mix", "worst"}},
      {"the rule's edges", {}},
  };
  for (const world_case& c : cases) {
    SCOPED_TRACE(c.what);
    nw::world w;
    if (c.mkworld.empty()) {
      edge_world(w);
    } else {
      std::vector<std::string> args{w.root};
      if (c.mkworld[0] != "--sample") args.insert(args.end(), c.mkworld.begin(), c.mkworld.end());
      ASSERT_EQ(testw::run_program(MKWORLD_BIN, args, w.root).status, 0);
    }
    const auto before = nw::tree_snapshot(w.root);

    const auto dry = w.run({"--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err << dry.out;
    EXPECT_EQ(dry.err, "");
    EXPECT_NE(dry.out.find("Dry run: nothing was written."), std::string::npos);
    EXPECT_TRUE(nw::tree_snapshot(w.root) == before) << "the dry run changed the world";
    const decisions would = from_dry_run(dry.out);

    // -n is the same.
    const auto again = w.run({"-n"});
    EXPECT_EQ(again.out, dry.out);

    const auto night = w.run();
    ASSERT_EQ(night.status, 0) << night.err;
    const decisions did = from_log(w.file("orphan/ORPHAN.LOG"));
    EXPECT_EQ(would, did);
    EXPECT_FALSE(did.taken.empty());
    if (c.mkworld.empty()) {
      EXPECT_FALSE(did.given_back.empty()) << "the edge world fills the orphanage";
    }
    // The census the dry run showed is the one the night logged.
    const size_t at = dry.out.find("Census: ");
    ASSERT_NE(at, std::string::npos);
    const std::string census = dry.out.substr(at + 8, dry.out.find('\n', at) - at - 8);
    EXPECT_NE(w.file("orphan/ORPHAN.LOG").find(testw::log_prefix() + census + "\r\n"),
              std::string::npos)
        << census;
  }
}

// A dry run on a day whose night already ran still judges the players (as
// the next night would) and records nothing; one that cannot begin ends
// with status 1 and writes nothing, not even ORPHAN.ERR.
TEST(KidsweepDryRun, DoneDayAndStopsWriteNothing) {
  {
    nw::world w;
    edge_world(w);
    w.config(static_cast<int16_t>(testw::today_day()), 1);  // tonight's night has run
    const auto before = nw::tree_snapshot(w.root);
    const auto r = w.run({"--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Done for the day....."), std::string::npos);
    EXPECT_NE(r.out.find("Would take 4 kids from Dot"), std::string::npos) << r.out;
    EXPECT_TRUE(nw::tree_snapshot(w.root) == before);
  }
  struct stop {
    const char* what;
    const char* remove;  // under the world's root
    const char* said;    // on standard error
  };
  const stop stops[] = {
      {"no ORPHAN.CFG", "ORPHAN.CFG", "Config File Not Found!"},
      {"no PLAYER.DAT", "lord/PLAYER.DAT", "LORD PLAYER File Not Found!"},
      {"no VELMAR.USR", "orphan/VELMAR.USR", "User File Not Found!"},
  };
  for (const stop& s : stops) {
    SCOPED_TRACE(s.what);
    nw::world w;
    edge_world(w);
    std::filesystem::remove(w.root + "/" + s.remove);
    const auto before = nw::tree_snapshot(w.root);
    const auto r = w.run({"--dry-run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(s.said), std::string::npos) << r.err;
    EXPECT_TRUE(nw::tree_snapshot(w.root) == before) << "a stopped dry run wrote a file";
  }
}

// The summary line's numbers: the night's log says the same.
struct summary {
  int judged = -1, bribes = -1, taken = -1, total = -1;
};
summary summary_of(const std::string& out) {
  static const std::regex line(
      "Summary: (\\d+) players judged, (\\d+) bribes, (\\d+) children taken, (\\d+) in the orphanage");
  std::smatch m;
  summary s;
  if (std::regex_search(out, m, line))
    s = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
  return s;
}

void expect_summary_is_the_logs(const nw::world& w, const std::string& out, int judged) {
  const summary s = summary_of(out);
  const decisions d = from_log(w.file("orphan/ORPHAN.LOG"));
  EXPECT_EQ(s.judged, judged);
  EXPECT_EQ(s.bribes, static_cast<int>(d.bribes.size()));
  EXPECT_EQ(s.taken, d.new_kids);
  EXPECT_EQ(s.total, d.total);
}

TEST(KidsweepQuiet, SilentWhenAllWentWellErrorsAndSummaryOtherwise) {
  {  // Without -q the summary ends every night.
    nw::world w;
    ASSERT_EQ(testw::run_program(MKWORLD_BIN, {w.root}, w.root).status, 0);
    const auto r = w.run();
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Summary: "), std::string::npos);
    expect_summary_is_the_logs(w, r.out, 31);  // the sample's records, less unused ones
  }
  for (const char* q : {"-q", "--quiet"}) {
    SCOPED_TRACE(q);
    nw::world w;
    ASSERT_EQ(testw::run_program(MKWORLD_BIN, {w.root}, w.root).status, 0);
    const auto r = w.run({q});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(from_log(w.file("orphan/ORPHAN.LOG")).taken.empty());  // the night was done
    const auto again = w.run({q});  // done for the day: silent too
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
  }
  {  // A mail file that cannot be written: the errors on standard error,
     // and the summary alone on standard output.
    nw::world w;
    ASSERT_EQ(testw::run_program(MKWORLD_BIN, {w.root}, w.root).status, 0);
    testw::make_dir(w.lord + "MAIL0.DAT");
    const auto r = w.run({"--quiet"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Unable to write " + w.lord + "MAIL0.DAT"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.out.rfind("Summary: ", 0), 0u) << r.out;
    expect_summary_is_the_logs(w, r.out, 31);
  }
  {  // A night that stops after it began (the day is recorded; here the
     // account file is missing at the first unfit player): the errors,
     // and the summary marked as stopped.
    nw::world w;
    ASSERT_EQ(testw::run_program(MKWORLD_BIN, {w.root}, w.root).status, 0);
    std::filesystem::remove(w.orph + "VELMAR.USR");
    const auto r = w.run({"-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("Summary (the night stopped): ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.err.find("User File Not Found!"), std::string::npos) << r.err;
    // The total it gives is the one on disk (the world's 42; the night
    // stopped before it read it).
    EXPECT_NE(r.out.find(", 42 in the orphanage\n"), std::string::npos) << r.out;
  }
  {  // With colours (on a pipe, as CLICOLOR_FORCE asks), a night that
     // stops or does not begin ends with its summary, then the colours
     // reset: the reset is the last thing written.
    for (const char* gone : {"orphan/VELMAR.USR", "lord/PLAYER.DAT"}) {
      SCOPED_TRACE(gone);
      nw::world w;
      ASSERT_EQ(testw::run_program(MKWORLD_BIN, {w.root}, w.root).status, 0);
      std::filesystem::remove(w.root + "/" + gone);
      testw::env_var colour("CLICOLOR_FORCE", "1");
      const auto r = w.run();
      EXPECT_EQ(r.status, 1);
      const std::string tail = "42 in the orphanage\r\n\x1b[0m";
      ASSERT_GE(r.out.size(), tail.size());
      EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    }
  }
  // A night that cannot begin (no ORPHAN.CFG, no PLAYER.DAT): the errors,
  // and the summary saying so.
  for (const char* gone : {"ORPHAN.CFG", "lord/PLAYER.DAT"}) {
    SCOPED_TRACE(gone);
    nw::world w;
    ASSERT_EQ(testw::run_program(MKWORLD_BIN, {w.root}, w.root).status, 0);
    std::filesystem::remove(w.root + "/" + gone);
    const auto r = w.run({"-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("Summary (the night did not begin): 0 players judged, 0 bribes, 0 children "
                          "taken, ", 0),
              0u)
        << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.err.find(std::string(gone) == "ORPHAN.CFG" ? "Config File Not Found!"
                                                          : "LORD PLAYER File Not Found!"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
