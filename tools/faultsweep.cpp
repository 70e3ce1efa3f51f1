// faultsweep: runs kidsweep on a sample world (written by mkworld), and a
// kidsetup session on the same world, and makes each fail at every system
// call in turn, through the ORPH_FAULT switch of the programs' test build
// (<build>/test-programs/, tools/test_build_hook.cpp; the installed
// programs have no such switch).
//
//   crash sweep: the night is killed (SIGKILL) at the Nth file-changing
//     call; then the next day's night runs to its end on what was left.
//     After the kill and after the rerun the world must hold:
//       - no removal applied twice, no unfit player left neither reduced
//         nor bribed once the rerun is through;
//       - children conserved: kids over PLAYER.DAT plus the orphanage
//         total unchanged, except for the transfers in flight at the kill:
//         the part of a block whose records were lowered and whose total
//         was not yet written (removals the queue marks applying, which
//         the rerun names in ORPHAN.ERR), or the one transfer whose
//         children went into the total twice;
//       - no bribe charged twice for one night, none with a removal;
//       - PLAYER.DAT, VELMAR.USR and every ORPHAN.CFG keep their lengths
//         and every byte the night does not own;
//       - no lock file and no queue left once the rerun ends;
//       - letters: after the kill and after the rerun, no player with two
//         new letters, none with a letter for a removal that was not
//         applied or one claiming other counts than the removal's; once
//         the rerun is through, every removed player who got no letter
//         named in ORPHAN.ERR ("(player N)").
//   I/O-error sweep: the Nth file-changing call fails with ENOSPC, EIO and
//     EACCES, the Nth open with EACCES and EROFS, and the Nth read, folder
//     read, stat and other call (fcntl, the change watches, getcwd) with
//     EIO. The program must end by itself with status
//     0, 1 or 2; status 0 only when the world is what an undisturbed night
//     leaves (error logs aside); every shared file record by record as it
//     was or as the night leaves it; children conserved; no lock file
//     left; the census logged only as the undisturbed night logs it, "New
//     Kids" equal to what the total gained and no more "Took N kids" than
//     that; the closing line naming ORPHAN.ERR only when it holds every
//     error shown on standard error; no player with two new letters, or
//     with one for a removal that was not applied.
//   kidsetup session sweep (--setup, with --kidsetup): a session that
//     takes a module out of 3RDPARTY.DAT, adds the add-on, changes the
//     sysop's name and saves, killed at each file-changing call and failed
//     at each call as above. Every ORPHAN.CFG and the module list must be
//     as they were or as one of the session's steps leaves them, whole;
//     no other file changed and none left (a killed session may leave its
//     temporary); the session ends by itself with 0 or 1; every copy the
//     screen says was saved holds the new record, every one it says was
//     not is as it was; status 0 only with a copy saved.
//   Any sweep, on the programs of a sanitizer build (build-asan): a
//     sanitizer's report on a run's standard error is a finding.
//
// Usage: faultsweep KIDSWEEP MKWORLD [--crash] [--io] [--setup]
// (KIDSWEEP and KIDSETUP: the test build's, <build>/test-programs/.)
//        [--kidsetup KIDSETUP] [--stride N] [--offset K] [--jobs J]
//        [--work DIR] [--keep] [--verbose]
// With none of --crash, --io and --setup the night's two sweeps run, and
// the session's when --kidsetup is given. --stride N tries every Nth point
// only (starting at point K, default 1). Exit status 0 when every point
// tried held, 1 otherwise, 2 on a usage or set-up error.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Record layouts of the shared files (little-endian, fixed offsets).
constexpr size_t player_size = 236, off_real0 = 22, off_level = 127, off_married = 208,
                 off_kids = 210;
constexpr size_t acct_size = 123, off_unum = 81, off_gold = 95;
constexpr size_t cfg_size = 357, off_day = 0, off_firstrun = 2;
constexpr uint32_t bribe_cost = 5000;

const char* const night1 = "2027-03-07";
const char* const night2 = "2027-03-08";

int16_t i16(const std::string& s, size_t at) {
  return static_cast<int16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}
uint32_t u32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every regular file under a world, by its path relative to the world.
using tree = std::map<std::string, std::string>;

// Every world lives at a path of the same length, so that a world's own
// path inside its files (ORPHAN.CFG's directories, log lines naming files)
// can be put back to the reference world's path and the bytes compared.
std::string g_ref_root;

void to_reference_path(std::string& bytes, const std::string& root) {
  if (g_ref_root.empty() || root.size() != g_ref_root.size() || root == g_ref_root) return;
  for (size_t at = bytes.find(root); at != std::string::npos; at = bytes.find(root, at + root.size()))
    bytes.replace(at, root.size(), g_ref_root);
}

tree snapshot(const fs::path& root) {
  tree t;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string bytes = slurp(it->path());
    to_reference_path(bytes, root.string());
    t[fs::relative(it->path(), root).string()] = std::move(bytes);
  }
  return t;
}

const std::string* find(const tree& t, const std::string& name) {
  auto it = t.find(name);
  return it == t.end() ? nullptr : &it->second;
}

struct run_result {
  bool sanitizer_report = false;  // a sanitizer build's run-time found an error
  bool signaled = false;
  int code = -1;  // exit status, or the signal number when signaled
  bool timed_out = false;
  std::optional<std::map<std::string, long long>> counts;  // written at a normal end
};

extern "C" char** environ;

// Runs prog in cwd with ORPH_TODAY=today and, when fault is not empty,
// ORPH_FAULT=fault. Output goes to files beside the world.
run_result run(const std::string& prog, const fs::path& cwd, const char* today,
               const std::string& fault, const fs::path& out_base, int timeout_s = 180,
               const std::string& trace_path = "", const std::string& input = "/dev/null") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("ORPH_", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back(std::string("ORPH_TODAY=") + today);
  const std::string counts = out_base.string() + ".counts";
  ::unlink(counts.c_str());
  if (!fault.empty()) {
    env.push_back("ORPH_FAULT=" + fault);
    env.push_back("ORPH_FAULT_COUNTS=" + counts);
    if (!trace_path.empty()) env.push_back("ORPH_FAULT_TRACE=" + trace_path);
  }
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string p = prog;
  char* argv[] = {p.data(), nullptr};
  const std::string out = out_base.string() + ".out", err = out_base.string() + ".err";
  const std::string dir = cwd.string();

  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::setpgid(0, 0);
    const int in = ::open(input.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  run_result r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int status = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    ::usleep(2000);
  }
  if (WIFSIGNALED(status)) {
    r.signaled = true;
    r.code = WTERMSIG(status);
  } else {
    r.code = WEXITSTATUS(status);
  }
  // In a sanitizer build an error may end the program with a status the
  // sweep would take for a stop; its report on standard error tells.
  {
    const std::string e = slurp(err);
    r.sanitizer_report = e.find("Sanitizer:") != std::string::npos || e.find("runtime error:") != std::string::npos;
  }
  std::ifstream in(counts);
  if (in) {
    std::map<std::string, long long> m;
    std::string k;
    long long v;
    while (in >> k >> v) m[k] = v;
    r.counts = m;
  }
  return r;
}

// What the night may do to each player, worked out from the world as
// mkworld wrote it.
struct player_fact {
  bool judged = false;   // not an unused record
  int16_t kids = 0;
  int16_t keep = 0;      // kids after a removal
  int take = 0;          // children a removal takes (0: fit or married)
  int acct = -1;         // index of the player's first account record
  uint32_t fund = 0;
};

struct world_facts {
  tree start;
  std::vector<player_fact> players;
  long long children = 0;  // kids over PLAYER.DAT plus the total
};

long long children_of(const tree& t) {
  long long n = 0;
  if (auto p = find(t, "lord/PLAYER.DAT"))
    for (size_t r = 0; (r + 1) * player_size <= p->size(); ++r) n += i16(*p, r * player_size + off_kids);
  if (auto o = find(t, "orphan/ORPHAN.DAT"); o && o->size() >= 2) n += i16(*o, 0);
  return n;
}

world_facts facts_of(const tree& t) {
  world_facts f;
  f.start = t;
  const std::string& p = *find(t, "lord/PLAYER.DAT");
  const std::string& u = *find(t, "orphan/VELMAR.USR");
  for (size_t r = 0; (r + 1) * player_size <= p.size(); ++r) {
    const size_t b = r * player_size;
    player_fact pf;
    pf.judged = p[b + off_real0] != 'X';
    pf.kids = i16(p, b + off_kids);
    pf.keep = pf.kids;
    const int level = i16(p, b + off_level);
    if (pf.judged && i16(p, b + off_married) == -1 && pf.kids > 0 && pf.kids > 2 * level) {
      pf.take = std::min<int>(pf.kids, pf.kids - 2 * level);
      pf.keep = static_cast<int16_t>(pf.kids - pf.take);
    }
    for (size_t a = 0; (a + 1) * acct_size <= u.size(); ++a) {
      if (i16(u, a * acct_size + off_unum) == static_cast<int16_t>(r)) {
        pf.acct = static_cast<int>(a);
        pf.fund = u32(u, a * acct_size + off_gold);
        break;
      }
    }
    f.players.push_back(pf);
  }
  f.children = children_of(t);
  return f;
}

using findings = std::vector<std::string>;

// Same length, and equal outside the byte ranges [from, to) of each
// record of rec_size bytes that the night owns.
void check_foreign_bytes(const tree& before, const tree& now, const std::string& name, size_t rec_size,
                         std::vector<std::pair<size_t, size_t>> owned, findings& out) {
  const std::string* a = find(before, name);
  const std::string* b = find(now, name);
  if (!a) return;
  if (!b) {
    out.push_back(name + " is gone");
    return;
  }
  if (a->size() != b->size()) {
    out.push_back(name + " changed length " + std::to_string(a->size()) + " -> " +
                  std::to_string(b->size()));
    return;
  }
  for (size_t i = 0; i < a->size(); ++i) {
    const size_t in_rec = i % rec_size;
    bool mine = false;
    for (auto [from, to] : owned) mine = mine || (in_rec >= from && in_rec < to);
    if (!mine && (*a)[i] != (*b)[i]) {
      out.push_back(name + " byte " + std::to_string(i) + " changed, which the night does not own");
      return;
    }
  }
}

void check_shared_bytes(const tree& start, const tree& now, findings& out) {
  check_foreign_bytes(start, now, "lord/PLAYER.DAT", player_size, {{off_kids, off_kids + 2}}, out);
  check_foreign_bytes(start, now, "orphan/VELMAR.USR", acct_size, {{off_gold, off_gold + 4}}, out);
  for (const char* c : {"ORPHAN.CFG", "lord/ORPHAN.CFG", "orphan/ORPHAN.CFG"})
    check_foreign_bytes(start, now, c, cfg_size, {{off_day, off_day + 2}, {off_firstrun, off_firstrun + 2}},
                        out);
}

void check_no_locks(const tree& now, findings& out) {
  for (const auto& [name, bytes] : now) {
    (void)bytes;
    const std::string base = fs::path(name).filename().string();
    if (base == "PLAYER.DAX" || base == "VELMAR.USX" || base == "TAKE_KID.DAX" || base == "ORPHAN.DAX")
      out.push_back("lock file " + name + " left behind");
  }
}

struct player_now {
  int16_t kids;
  int charges;  // bribes charged so far (5000 each)
  bool odd_fund;
};

std::vector<player_now> players_now(const world_facts& f, const tree& now) {
  std::vector<player_now> v;
  const std::string* p = find(now, "lord/PLAYER.DAT");
  const std::string* u = find(now, "orphan/VELMAR.USR");
  for (size_t r = 0; r < f.players.size(); ++r) {
    player_now n{0, 0, false};
    if (p && p->size() >= (r + 1) * player_size) n.kids = i16(*p, r * player_size + off_kids);
    const player_fact& pf = f.players[r];
    if (pf.acct >= 0 && u && u->size() >= (pf.acct + 1) * acct_size) {
      const uint32_t g = u32(*u, pf.acct * acct_size + off_gold);
      if (g > pf.fund || (pf.fund - g) % bribe_cost != 0)
        n.odd_fund = true;
      else
        n.charges = static_cast<int>((pf.fund - g) / bribe_cost);
    }
    v.push_back(n);
  }
  return v;
}

// The players' kids and funds after `nights` nights, the last of which may
// have been cut short (complete == false).
void check_players(const world_facts& f, const tree& now, int nights, bool complete, findings& out) {
  const auto v = players_now(f, now);
  for (size_t r = 0; r < v.size(); ++r) {
    const player_fact& pf = f.players[r];
    const player_now& n = v[r];
    const std::string who = "player " + std::to_string(r);
    if (n.odd_fund) out.push_back(who + ": fund is not the start less whole bribes");
    if (n.kids != pf.kids && n.kids != pf.keep) {
      out.push_back(who + ": kids " + std::to_string(n.kids) + ", expected " + std::to_string(pf.kids) +
                    (pf.take ? " or " + std::to_string(pf.keep) : "") +
                    (n.kids < pf.keep ? " (a removal applied twice)" : ""));
    }
    if (n.charges > nights) out.push_back(who + ": " + std::to_string(n.charges) + " bribes in " +
                                          std::to_string(nights) + " night(s)");
    if (pf.take == 0 && n.charges > 0) out.push_back(who + ": charged a bribe without being unfit");
    const bool removed = pf.take > 0 && n.kids == pf.keep;
    // A removed player was charged at most on the nights before the removal.
    if (removed && n.charges > nights - 1) out.push_back(who + ": both bribed and removed in one night");
    if (complete && pf.take > 0 && !removed && n.charges == 0)
      out.push_back(who + ": unfit, yet neither removed nor bribed");
  }
}

// The players whose removal the queue of `now` marks applying (a night
// killed while it applied them), in the queue's order.
std::vector<int16_t> applying_players(const tree& now) {
  std::vector<int16_t> out;
  if (const std::string* q = find(now, "orphan/TAKE_KID.DAT"))
    for (size_t at = 0; at + 6 <= q->size(); at += 6)
      if (i16(*q, at + 4) == 1 && i16(*q, at + 2) > 0 && i16(*q, at) >= 0) out.push_back(i16(*q, at));
  return out;
}

// Children lost or gained against the start: 0, or the transfers in flight
// at a kill (named in `flight`): children lost up to what the removals
// marked applying took from records now lowered (their total not yet
// written, or their give-back not yet made), or one transfer's children
// lost or doubled. The queue looked at is the one `killed` holds: the
// world right after the kill (the rerun deletes the queue).
void check_children(const world_facts& f, const tree& now, bool allow_flight, long long& delta,
                    std::string& flight, findings& out, const tree* killed = nullptr) {
  delta = f.children - children_of(now);
  flight.clear();
  if (delta == 0) return;
  const auto v = players_now(f, now);
  if (allow_flight && delta > 0) {
    long long in_flight = 0;
    std::string who;
    for (const int16_t r : applying_players(killed ? *killed : now)) {
      if (r < 0 || static_cast<size_t>(r) >= v.size()) continue;
      const player_fact& pf = f.players[static_cast<size_t>(r)];
      if (pf.take == 0 || v[static_cast<size_t>(r)].kids != pf.keep) continue;
      in_flight += pf.take;
      who += (who.empty() ? "players " : ", ") + std::to_string(r);
    }
    if (delta <= in_flight) {
      flight = who + " (" + std::to_string(delta) + " children lost)";
      return;
    }
  }
  if (allow_flight) {
    // Several players may fit the amount: all of them are named.
    for (size_t r = 0; r < v.size(); ++r) {
      const player_fact& pf = f.players[r];
      if (pf.take == 0) continue;
      if ((delta == pf.take && v[r].kids == pf.keep) || (delta == -pf.take && v[r].kids == pf.kids))
        flight += (flight.empty() ? "player " : " or ") + std::to_string(r);
    }
    if (!flight.empty()) {
      flight += " (" + std::to_string(delta > 0 ? delta : -delta) + (delta > 0 ? " children lost)" : " children doubled)");
      return;
    }
  }
  out.push_back("children not conserved: " + std::to_string(delta) + (delta > 0 ? " lost" : " gained") +
                (allow_flight ? ", more than one transfer in flight" : ""));
}

// The new letters in each player's MAIL<n>.DAT against the removals the
// world shows applied: at most one letter a player, only for a removal
// that was applied, telling the children the player had and the children
// taken. With `named` (a night that ran to its end after a kill), every
// player removed without a letter must be named in ORPHAN.ERR.
void check_letters(const world_facts& f, const tree& now, bool named, findings& out) {
  static const std::string opening = "`2  A message from `6Velmar`2, the Orphanage Manager\r\n";
  static const std::string counts = "`2    You are not fit to raise `0";
  const auto v = players_now(f, now);
  const std::string* errlog = find(now, "orphan/ORPHAN.ERR");
  for (size_t r = 0; r < v.size(); ++r) {
    const player_fact& pf = f.players[r];
    const std::string who = "player " + std::to_string(r);
    const std::string mail = "lord/MAIL" + std::to_string(r) + ".DAT";
    const std::string* was = find(f.start, mail);
    const std::string* is = find(now, mail);
    std::string added;
    if (is) {
      if (was && is->compare(0, was->size(), *was) != 0) {
        out.push_back(mail + " lost what it held before the night");
        continue;
      }
      added = is->substr(was ? was->size() : 0);
    }
    int letters = 0;
    for (size_t at = added.find(opening); at != std::string::npos; at = added.find(opening, at + 1)) {
      ++letters;
      const size_t c = added.find(counts, at);
      const int had = c == std::string::npos ? -1 : std::atoi(added.c_str() + c + counts.size());
      const size_t of = c == std::string::npos ? std::string::npos : added.find("by yourself.  ", c);
      const int told = of == std::string::npos ? -1 : std::atoi(added.c_str() + of + 14);
      if (had != pf.kids || told != pf.take)
        out.push_back(who + ": a letter telling of " + std::to_string(told) + " of " + std::to_string(had) +
                      " kids, the removal was " + std::to_string(pf.take) + " of " + std::to_string(pf.kids));
    }
    const bool removed = pf.take > 0 && v[r].kids == pf.keep;
    if (letters > 1) out.push_back(who + ": " + std::to_string(letters) + " letters for one removal");
    if (letters > 0 && !removed) out.push_back(who + ": a letter for a removal that was not applied");
    if (named && removed && letters == 0 &&
        (!errlog || errlog->find("(" + who + ")") == std::string::npos))
      out.push_back(who + ": removed without a letter, and not named in ORPHAN.ERR");
  }
}

// For a night that did not report success: every shared record and copy
// as it was or as the night leaves it.
void check_as_was_or_done(const tree& start, const tree& done, const tree& now, findings& out) {
  auto records = [&](const std::string& name, size_t size) {
    const std::string *a = find(start, name), *b = find(done, name), *c = find(now, name);
    if (!a || !b) return;
    if (!c || c->size() != a->size()) {
      out.push_back(name + " lost its length");
      return;
    }
    for (size_t r = 0; r * size < a->size(); ++r) {
      const std::string ra = a->substr(r * size, size), rb = b->substr(r * size, size),
                        rc = c->substr(r * size, size);
      if (rc != ra && rc != rb) {
        out.push_back(name + " record " + std::to_string(r) + " neither as it was nor as the night leaves it");
        return;
      }
    }
  };
  records("lord/PLAYER.DAT", player_size);
  records("orphan/VELMAR.USR", acct_size);
  for (const char* c : {"ORPHAN.CFG", "lord/ORPHAN.CFG", "orphan/ORPHAN.CFG"}) records(c, cfg_size);
  for (const auto& [name, bytes] : now) {
    if (name.rfind("lord/MAIL", 0) != 0) continue;
    const std::string* a = find(start, name);
    const std::string* b = find(done, name);
    if ((a && bytes == *a) || (b && bytes == *b)) continue;
    out.push_back(name + " neither as it was nor as the night leaves it");
  }
}

std::string describe(const run_result& r) {
  if (r.sanitizer_report) return "sanitizer report on standard error";
  if (r.timed_out) return "timed out";
  if (r.signaled) return std::string("killed by signal ") + ::strsignal(r.code);
  return "exit " + std::to_string(r.code);
}

struct point {
  bool crash;
  bool setup = false;  // a kidsetup session, else a night
  std::string kind;  // change, any_open, read, dir or stat
  long long nth;
  int error;         // 0 for a crash
  std::string call;  // the call of the undisturbed night it hits
  std::string label() const {
    return std::string(setup ? "setup " : "") + (crash ? "crash " : "io ") + kind + "#" + std::to_string(nth) +
           (crash ? "" : std::string(" ") + ::strerrorname_np(error)) + " (" + call + ")";
  }
};

// The undisturbed run's calls, by their number among the calls of each
// kind a point can aim at: "write lord/MAIL0.DAT".
struct call_trace {
  std::map<std::string, std::map<long long, std::string>> by_kind;  // change, any_open, read, dir, stat, other
  std::string at(const std::string& kind, long long n) const {
    auto k = by_kind.find(kind);
    if (k == by_kind.end()) return "?";
    auto c = k->second.find(n);
    return c == k->second.end() ? "?" : c->second;
  }
};

call_trace read_trace(const fs::path& file, const std::string& root) {
  call_trace t;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string w, call, path;
    long long n[6] = {};
    ss >> w >> n[0] >> w >> n[1] >> w >> n[2] >> w >> n[3] >> w >> n[4] >> w >> n[5] >> call;
    std::getline(ss, path);
    if (!path.empty() && path[0] == ' ') path.erase(0, 1);
    if (path.rfind(root + "/", 0) == 0) path.erase(0, root.size() + 1);
    const std::string what = call + " " + path;
    const char* const kinds[6] = {"change", "any_open", "read", "dir", "stat", "other"};
    for (int i = 0; i < 6; ++i)
      if (n[i] > 0) t.by_kind[kinds[i]][n[i]] = what;
  }
  return t;
}

// The dated entries of a log, without their dates.
std::vector<std::string> log_entries(const std::string* log) {
  std::vector<std::string> out;
  if (!log) return out;
  size_t at = 0;
  while (at < log->size()) {
    size_t end = log->find("\r\n", at);
    if (end == std::string::npos) end = log->size();
    const std::string line = log->substr(at, end - at);
    const size_t sep = line.find(" : ");
    if (sep == 8) out.push_back(line.substr(sep + 3));
    at = end + 2;
  }
  return out;
}

// What the night's log and screen claim, against what is on disk: a census
// line only as the undisturbed night logs it (never counts from a read
// that failed), "New Kids" equal to the children the total gained and the
// "Took N kids" lines adding up to no more, and a closing line that sends the sysop to
// ORPHAN.ERR only when ORPHAN.ERR holds every error shown on standard error.
void check_claims(const tree& start, const tree& done, const tree& now, const fs::path& out_base,
                  findings& out) {
  const auto census_of = [](const std::vector<std::string>& e) {
    for (const auto& l : e)
      if (l.rfind("[Rec = ", 0) == 0) return l;
    return std::string();
  };
  const std::vector<std::string> entries = log_entries(find(now, "orphan/ORPHAN.LOG"));
  const std::string census = census_of(entries);
  if (!census.empty() && census != census_of(log_entries(find(done, "orphan/ORPHAN.LOG"))))
    out.push_back("census logged as \"" + census + "\"");
  const auto total_of = [](const tree& t) -> long long {
    auto o = find(t, "orphan/ORPHAN.DAT");
    return o && o->size() >= 2 ? i16(*o, 0) : 0;
  };
  const long long gained = total_of(now) - total_of(start);
  long long took = 0;
  for (const auto& l : entries) {
    if (l.rfind("Took ", 0) == 0) took += std::atoll(l.c_str() + 5);
    const size_t nk = l.find("New Kids = ");
    if (nk != std::string::npos && std::atoll(l.c_str() + nk + 11) != gained)
      out.push_back("log says \"" + l.substr(nk) + "\", the total gained " + std::to_string(gained));
  }
  // Fewer is a log line that could not be written (reported); more is a
  // claim of children the total never took.
  if (took > gained)
    out.push_back("the log took " + std::to_string(took) + " kids, the total gained " + std::to_string(gained));
  const std::string screen = slurp(out_base.string() + ".out");
  if (screen.find("see ORPHAN.ERR") != std::string::npos) {
    const std::string* errlog = find(now, "orphan/ORPHAN.ERR");
    std::istringstream err(slurp(out_base.string() + ".err"));
    std::string line;
    while (std::getline(err, line)) {
      if (line.rfind("KIDSWEEP: ", 0) != 0) continue;
      std::string text = line.substr(10);
      to_reference_path(text, out_base.parent_path().string() + "/w");
      if (!errlog || errlog->find(text) == std::string::npos) {
        out.push_back("the closing line points to ORPHAN.ERR, which lacks \"" + line + "\"");
        break;
      }
    }
  }
}

struct sweep {
  std::string kidsweep, mkworld;
  fs::path work;
  bool keep = false, verbose = false;
  world_facts facts;
  tree done1;  // the world after an undisturbed first night

  bool make_world(const fs::path& dir) const {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    const std::string cmd = "'" + mkworld + "' '" + dir.string() + "' >/dev/null";
    return std::system(cmd.c_str()) == 0;
  }

  // Returns the findings of one point; `note` gets what is worth saying
  // when it held (a transfer in flight).
  findings try_point(const point& pt, std::string& note) const {
    findings out;
    char id[32];
    std::snprintf(id, sizeof id, "%c%c%06lld-%03d", pt.crash ? 'k' : 'e', pt.kind[0],
                  pt.nth, pt.error);
    const fs::path dir = work / id;
    const fs::path world = dir / "w";
    if (!make_world(world)) return {"cannot write the world"};
    if (snapshot(world) != facts.start) return {"the world written differs from the reference world"};
    const std::string fault = pt.kind + ":" + std::to_string(pt.nth) + ":" + std::to_string(pt.error);
    const run_result r1 = run(kidsweep, world, night1, fault, dir / "night1");
    const tree t1 = snapshot(world);
    if (r1.sanitizer_report) out.push_back("night: " + describe(r1));
    if (pt.crash) {
      if (!r1.signaled || r1.code != SIGKILL) out.push_back("night not killed at the call: " + describe(r1));
      check_shared_bytes(facts.start, t1, out);
      check_players(facts, t1, 1, false, out);
      long long d1 = 0;
      std::string flight1;
      check_children(facts, t1, true, d1, flight1, out);
      check_letters(facts, t1, false, out);

      const run_result r2 = run(kidsweep, world, night2, "", dir / "night2");
      const tree t2 = snapshot(world);
      if (r2.signaled || r2.code != 0 || r2.sanitizer_report) out.push_back("rerun: " + describe(r2));
      check_shared_bytes(facts.start, t2, out);
      check_players(facts, t2, 2, true, out);
      long long d2 = 0;
      std::string flight2;
      check_children(facts, t2, true, d2, flight2, out, &t1);
      if (d2 != d1) out.push_back("the rerun changed the children's sum by " + std::to_string(d1 - d2));
      check_letters(facts, t2, true, out);
      check_no_locks(t2, out);
      if (find(t2, "orphan/TAKE_KID.DAT")) out.push_back("queue left after the rerun");
      if (!flight1.empty()) note = "transfer in flight: " + flight1;
    } else {
      if (r1.signaled || r1.timed_out || r1.code < 0 || r1.code > 2)
        out.push_back("program did not end by itself with 0, 1 or 2: " + describe(r1));
      if (!r1.counts) out.push_back("fault hook not in force (no counts written)");
      check_shared_bytes(facts.start, t1, out);
      check_as_was_or_done(facts.start, done1, t1, out);
      check_players(facts, t1, 1, false, out);
      long long d = 0;
      std::string flight;
      check_children(facts, t1, false, d, flight, out);
      check_claims(facts.start, done1, t1, dir / "night1", out);
      check_letters(facts, t1, false, out);
      // Exit 0: every file as the undisturbed night leaves it. The error
      // logs are left out: a run that had to take over a lock says so
      // there and still did all its work. Lock files are checked below.
      if (!r1.signaled && r1.code == 0 && t1 != done1) {
        auto skipped = [](const std::string& name) {
          const std::string base = fs::path(name).filename().string();
          return base == "ORPHAN.ERR" || base.back() == 'X';
        };
        for (const auto& [name, bytes] : done1) {
          if (skipped(name)) continue;
          const std::string* now = find(t1, name);
          if (!now) out.push_back("exit 0, yet " + name + " is missing");
          else if (*now != bytes) out.push_back("exit 0, yet " + name + " is not as the night leaves it");
        }
        for (const auto& [name, bytes] : t1)
          if (!skipped(name) && !find(done1, name)) out.push_back("exit 0, yet " + name + " was left");
      }
      // A lock whose own removal was the failed call cannot go; the run
      // must then say so by its status. Any other lock left is a finding.
      findings locks;
      check_no_locks(t1, locks);
      for (const auto& l : locks) {
        const bool its_own = pt.call.size() > 4 && l.find(pt.call.substr(pt.call.find(' ') + 1)) != std::string::npos;
        if (!its_own)
          out.push_back(l);
        else if (!r1.signaled && r1.code == 0)
          out.push_back(l + " (its release failed) and the run ended with status 0");
      }
      note = describe(r1);
    }
    if (out.empty() && !keep) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
    return out;
  }
};

// The kidsetup session the setup sweep runs: the first module taken out of
// 3RDPARTY.DAT (U, line 1), the add-on added (A), the sysop's name changed
// (S) and the configuration saved (Q). The keys come from a file; the
// program reads them as typed. A G (the menu drawn again) follows each
// step: when a step fails and pauses after its message, the pause takes
// the G and the session goes on with its next step.
const char* const session_keys = "U1\rGAGSNew Sysop\rGQ";
const char* const other_module = "C:\\OTHER\\OTHER.EXE *\r\n`6Other game\r\n";

struct setup_sweep {
  std::string kidsetup, mkworld;
  fs::path work;
  bool keep = false;
  tree start, done;
  // 3RDPARTY.DAT after the removal alone and after the addition alone.
  std::string list_removed, list_added;

  // The records a session may save into copy rel: the undisturbed one, or
  // the same with the add-on's "added" flag at 0 (the addition failed).
  bool saved_form(const std::string& rel, const std::string& bytes) const {
    const std::string* d = find(done, rel);
    if (!d) return false;
    if (bytes == *d) return true;
    std::string unadded = *d;
    if (unadded.size() >= 6) unadded[4] = unadded[5] = '\0';
    return bytes == unadded;
  }

  bool make_world(const fs::path& dir) const {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    const std::string cmd = "'" + mkworld + "' '" + dir.string() + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    std::ofstream(dir / "lord" / "3RDPARTY.DAT", std::ios::binary) << other_module;
    std::ofstream(dir.parent_path() / "keys", std::ios::binary) << session_keys;
    return true;
  }

  // Every copy of ORPHAN.CFG and the module list as they were or as the
  // session leaves them, whole; every other file as it was; nothing new
  // but the temporaries a killed session may leave. The screen's "Saved"
  // lines name only copies that hold the new record, its "Not saved" lines
  // only copies left as they were, and status 0 comes with a copy saved.
  findings check(const tree& now, const run_result& r, const fs::path& dir, bool crash) const {
    findings out;
    for (const char* c : {"ORPHAN.CFG", "lord/ORPHAN.CFG", "orphan/ORPHAN.CFG"}) {
      const std::string *a = find(start, c), *b = find(done, c), *n = find(now, c);
      if (!n && (a || !b)) {
        if (a) out.push_back(std::string(c) + " is gone");
        continue;
      }
      if (n && !((a && *n == *a) || (b && saved_form(c, *n))))
        out.push_back(std::string(c) + " neither as it was nor as the session leaves it");
    }
    const std::string* list = find(now, "lord/3RDPARTY.DAT");
    const std::string* list0 = find(start, "lord/3RDPARTY.DAT");
    const std::string* list1 = find(done, "lord/3RDPARTY.DAT");
    if (!list)
      out.push_back("lord/3RDPARTY.DAT is gone");
    else if (*list != *list0 && *list != *list1 && *list != list_removed && *list != list_added)
      out.push_back("lord/3RDPARTY.DAT is no list that the session's steps leave");
    for (const auto& [name, bytes] : now) {
      const std::string base = fs::path(name).filename().string();
      if (base == "ORPHAN.CFG" || base == "3RDPARTY.DAT") continue;
      const std::string* a = find(start, name);
      if (a && *a == bytes) continue;
      // A kill leaves the temporary it was writing ("ORPHAN.$$$." and 16
      // random hex digits), never a changed copy.
      const auto temp_of = [&base](std::string_view stem) {
        return base.size() == stem.size() + 17 && base.compare(0, stem.size(), stem) == 0 &&
               base[stem.size()] == '.' &&
               base.find_first_not_of("0123456789abcdef", stem.size() + 1) == std::string::npos;
      };
      if (!a && crash && (temp_of("ORPHAN.$$$") || temp_of("3RDPARTY.$$$"))) continue;
      out.push_back(name + (a ? " changed" : " was left"));
    }
    for (const auto& [name, bytes] : start)
      if (!find(now, name)) out.push_back(name + " is gone");
    if (crash) return out;

    if (r.signaled || r.timed_out || (r.code != 0 && r.code != 1))
      out.push_back("session did not end by itself with 0 or 1: " + describe(r));
    if (!r.counts) out.push_back("fault hook not in force (no counts written)");
    const std::string world = (dir / "w").string();
    std::istringstream screen(slurp(dir.string() + "/session.out"));
    std::string line;
    bool any_saved = false;
    while (std::getline(screen, line, '\n')) {
      for (const char* verb : {"Saved ", "Not saved "}) {
        const size_t at = line.find(verb);
        const size_t root = line.find(world + "/", at == std::string::npos ? 0 : at);
        if (at == std::string::npos || root != at + std::strlen(verb)) continue;
        std::string rel = line.substr(root + world.size() + 1);
        const size_t end = rel.find_first_of(":\r\x1b");
        if (end != std::string::npos) rel.erase(end);
        const bool saved = verb[0] == 'S';
        any_saved = any_saved || saved;
        const std::string* n = find(now, rel);
        const std::string* was = find(start, rel);
        if (saved ? (!n || !saved_form(rel, *n)) : (n && was && *n != *was))
          out.push_back(std::string("the screen says ") + verb + rel + ", which is not so");
      }
    }
    if (!r.signaled && r.code == 0 && !any_saved) out.push_back("status 0, yet no copy was saved");
    return out;
  }

  findings try_point(const point& pt, std::string& note) const {
    // As long as a night's name, so that the paths inside the files compare.
    char id[40];
    std::snprintf(id, sizeof id, "%c%c%06lld-%03d", pt.crash ? 'K' : 'E',
                  static_cast<char>(pt.kind[0] - 'a' + 'A'), pt.nth, pt.error);
    const fs::path dir = work / id;
    const fs::path world = dir / "w";
    if (!make_world(world)) return {"cannot write the world"};
    if (snapshot(world) != start) return {"the world written differs from the reference world"};
    const std::string fault = pt.kind + ":" + std::to_string(pt.nth) + ":" + std::to_string(pt.error);
    const run_result r = run(kidsetup, world, night1, fault, dir / "session", 60, "", (dir / "keys").string());
    findings out;
    if (r.sanitizer_report) out.push_back("session: " + describe(r));
    if (pt.crash && (!r.signaled || r.code != SIGKILL)) out.push_back("session not killed at the call: " + describe(r));
    const findings f = check(snapshot(world), r, dir, pt.crash);
    out.insert(out.end(), f.begin(), f.end());
    note = describe(r);
    if (out.empty() && !keep) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
    return out;
  }
};

// A finding with its numbers taken out, so that the same fault at many
// points is counted once: "write lord/MAIL15.DAT" -> "write lord/MAIL#.DAT".
std::string pattern(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      if (out.empty() || out.back() != '#') out += '#';
    } else {
      out += text[i];
    }
  }
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: faultsweep KIDSWEEP MKWORLD [--crash] [--io] [--setup] [--kidsetup KIDSETUP]\n"
               "                  [--stride N] [--offset K] [--jobs J] [--work DIR] [--keep] [--verbose]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  sweep s;
  s.kidsweep = fs::absolute(argv[1]).string();
  s.mkworld = fs::absolute(argv[2]).string();
  bool crash = false, io = false, setup = false;
  setup_sweep ss;
  long long stride = 1, offset = 1;
  unsigned jobs = 12;
  std::string work;
  bool own_work = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--crash") crash = true;
    else if (a == "--io") io = true;
    else if (a == "--setup") setup = true;
    else if (a == "--kidsetup") ss.kidsetup = fs::absolute(value()).string();
    else if (a == "--stride") stride = std::atoll(value().c_str());
    else if (a == "--offset") offset = std::atoll(value().c_str());
    else if (a == "--jobs") jobs = static_cast<unsigned>(std::atoi(value().c_str()));
    else if (a == "--work") work = value();
    else if (a == "--keep") s.keep = true;
    else if (a == "--verbose") s.verbose = true;
    else return usage();
  }
  if (!crash && !io && !setup) {
    crash = io = true;
    setup = !ss.kidsetup.empty();
  }
  if (stride < 1 || offset < 1 || jobs < 1 || (setup && ss.kidsetup.empty())) return usage();

  if (work.empty()) {
    char tmpl[] = "/tmp/faultsweep.XXXXXX";
    if (!::mkdtemp(tmpl)) return 2;
    work = tmpl;
    own_work = true;
  }
  s.work = fs::absolute(work);
  const auto t0 = std::chrono::steady_clock::now();

  // The undisturbed night, counting the calls a sweep can aim at.
  const fs::path ref = s.work / "rr000000-000" / "w";
  g_ref_root = ref.string();
  if (!s.make_world(ref)) {
    std::fprintf(stderr, "faultsweep: cannot write the sample world with %s\n", s.mkworld.c_str());
    return 2;
  }
  s.facts = facts_of(snapshot(ref));
  const fs::path trace_file = s.work / "rr000000-000" / "trace";
  const run_result r0 =
      run(s.kidsweep, ref, night1, "change:0:0", s.work / "rr000000-000" / "night1", 180, trace_file.string());
  if (r0.signaled || r0.code != 0 || !r0.counts || r0.sanitizer_report) {
    std::fprintf(stderr, "faultsweep: the undisturbed night did not end cleanly (%s%s)\n",
                 describe(r0).c_str(), r0.counts ? "" : ", no call counts: not the test build (test-programs/)?");
    return 2;
  }
  s.done1 = snapshot(ref);
  const long long changes = r0.counts->at("change"), opens = r0.counts->at("any_open");
  // A program older than some kinds of the hook counts none of them.
  const auto count_of = [&](const char* kind) {
    auto it = r0.counts->find(kind);
    return it == r0.counts->end() ? 0LL : it->second;
  };
  std::printf("undisturbed night: %lld file-changing calls, %lld opens, %lld reads, %lld folder reads, %lld stats, "
              "%lld other calls\n",
              changes, opens, count_of("read"), count_of("dir"), count_of("stat"), count_of("other"));

  const call_trace calls = read_trace(trace_file, ref.string());
  std::vector<point> points;
  if (crash)
    for (long long k = offset; k <= changes; k += stride) points.push_back({true, false, "change", k, 0, calls.at("change", k)});
  if (io) {
    for (int e : {ENOSPC, EIO, EACCES})
      for (long long k = offset; k <= changes; k += stride)
        points.push_back({false, false, "change", k, e, calls.at("change", k)});
    for (int e : {EACCES, EROFS})
      for (long long k = offset; k <= opens; k += stride)
        points.push_back({false, false, "any_open", k, e, calls.at("any_open", k)});
    // Reads fail too: each read of a file, each folder read and each stat;
    // and each of the other calls (fcntl, the change watches, getcwd).
    for (const char* kind : {"read", "dir", "stat", "other"})
      for (long long k = offset; k <= count_of(kind); k += stride)
        points.push_back({false, false, kind, k, EIO, calls.at(kind, k)});
  }

  // The kidsetup session, undisturbed, then every point of it: killed at
  // each file-changing call, and each such call, open, read, folder read
  // and stat failed.
  if (setup) {
    ss.mkworld = s.mkworld;
    ss.work = s.work;
    ss.keep = s.keep;
    const fs::path sref = s.work / "sr000000-000" / "w";
    if (!ss.make_world(sref)) {
      std::fprintf(stderr, "faultsweep: cannot write the session's world\n");
      return 2;
    }
    ss.start = snapshot(sref);
    const fs::path strace = s.work / "sr000000-000" / "trace";
    const run_result q0 = run(ss.kidsetup, sref, night1, "change:0:0", s.work / "sr000000-000" / "session",
                              60, strace.string(), (s.work / "sr000000-000" / "keys").string());
    ss.done = snapshot(sref);
    const std::string* list = find(ss.done, "lord/3RDPARTY.DAT");
    if (q0.signaled || q0.code != 0 || !q0.counts || q0.sanitizer_report || !list ||
        list->find("ORPHAN.EXE") == std::string::npos) {
      std::fprintf(stderr, "faultsweep: the undisturbed session did not end cleanly (%s)\n", describe(q0).c_str());
      return 2;
    }
    ss.list_removed = "";
    ss.list_added = std::string(other_module) + *list;
    const auto qcount = [&](const char* kind) {
      auto it = q0.counts->find(kind);
      return it == q0.counts->end() ? 0LL : it->second;
    };
    std::printf("undisturbed session: %lld file-changing calls, %lld opens, %lld reads, %lld folder reads, %lld stats, "
                "%lld other calls\n",
                qcount("change"), qcount("any_open"), qcount("read"), qcount("dir"), qcount("stat"), qcount("other"));
    const call_trace scalls = read_trace(strace, sref.string());
    for (long long k = offset; k <= qcount("change"); k += stride)
      points.push_back({true, true, "change", k, 0, scalls.at("change", k)});
    for (int e : {ENOSPC, EIO, EACCES})
      for (long long k = offset; k <= qcount("change"); k += stride)
        points.push_back({false, true, "change", k, e, scalls.at("change", k)});
    for (int e : {EACCES, EROFS})
      for (long long k = offset; k <= qcount("any_open"); k += stride)
        points.push_back({false, true, "any_open", k, e, scalls.at("any_open", k)});
    for (const char* kind : {"read", "dir", "stat", "other"})
      for (long long k = offset; k <= qcount(kind); k += stride)
        points.push_back({false, true, kind, k, EIO, scalls.at(kind, k)});
  }

  std::mutex mu;
  std::atomic<size_t> next{0};
  long long crash_tried = 0, crash_held = 0, io_tried = 0, io_held = 0, in_flight = 0;
  long long setup_tried = 0, setup_held = 0;
  std::map<std::string, int> io_status, setup_status;
  struct group {
    int count = 0;
    std::string first;
  };
  std::map<std::string, group> groups;  // by sweep, call and finding
  auto worker = [&] {
    for (;;) {
      const size_t i = next++;
      if (i >= points.size()) return;
      std::string note;
      const point& pt = points[i];
      const findings f = pt.setup ? ss.try_point(pt, note) : s.try_point(pt, note);
      std::lock_guard<std::mutex> hold(mu);
      if (pt.setup) {
        ++setup_tried;
        if (f.empty()) ++setup_held;
        setup_status[note]++;
      } else {
        (pt.crash ? crash_tried : io_tried)++;
        if (f.empty()) (pt.crash ? crash_held : io_held)++;
        if (pt.crash && !note.empty()) ++in_flight;
        if (!pt.crash) io_status[note]++;
      }
      for (const auto& line : f) {
        std::printf("FAIL %s: %s\n", points[i].label().c_str(), line.c_str());
        const std::string key = std::string(pt.setup ? "setup " : "") + (pt.crash ? "crash" : "io") + " | " +
                                pattern(points[i].call) + " | " + pattern(line);
        group& g = groups[key];
        if (g.count++ == 0) g.first = points[i].label();
      }
      // A transfer in flight at a kill is always named; other notes (how
      // each I/O point ended) only with --verbose.
      if (f.empty() && !note.empty() && (s.verbose || (points[i].crash && !points[i].setup)))
        std::printf("held %s: %s\n", points[i].label().c_str(), note.c_str());
      std::fflush(stdout);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned j = 0; j < jobs; ++j) pool.emplace_back(worker);
  for (auto& t : pool) t.join();

  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (crash)
    std::printf("crash sweep: %lld points tried, %lld held (%lld with one transfer in flight)\n",
                crash_tried, crash_held, in_flight);
  if (io) {
    std::printf("I/O-error sweep: %lld points tried, %lld held; ends:", io_tried, io_held);
    for (const auto& [k, n] : io_status) std::printf(" [%s] %d", k.c_str(), n);
    std::printf("\n");
  }
  if (setup) {
    std::printf("kidsetup session sweep: %lld points tried, %lld held; ends:", setup_tried, setup_held);
    for (const auto& [k, n] : setup_status) std::printf(" [%s] %d", k.c_str(), n);
    std::printf("\n");
  }
  if (!groups.empty()) {
    std::printf("findings by call (count, sweep | call | finding, first point):\n");
    for (const auto& [key, g] : groups) std::printf("%5d  %s  [%s]\n", g.count, key.c_str(), g.first.c_str());
  }
  std::printf("time: %.1f s\n", secs);
  const bool all_held = crash_tried == crash_held && io_tried == io_held && setup_tried == setup_held;
  if (all_held && !s.keep && own_work) {
    std::error_code ec;
    fs::remove_all(s.work, ec);
  } else {
    std::printf("worlds kept in %s\n", s.work.string().c_str());
  }
  return all_held ? 0 : 1;
}
