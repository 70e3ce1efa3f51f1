// A DOS node under DOSBox on the same world as the Linux programs.
//
// The DOS node is DOSLOCK.COM (tests/dos/doslock.asm), a DOS program that
// takes the locks as DOS programs do (look, wait a second, look again up
// to three times, create empty, change, delete) and makes locked
// increments of the orphanage total and of the kids field of eight player
// records in turn, round after round, until the test creates STOP.FLG in
// the node's own folder (its drive D:). The world's folder is its drive
// C:, mounted as the sysop guide says (or, for the comparison, as DOSBox's
// own manual shows).
//
// Two things are shown:
//   - a lock made from Linux is seen by the DOS node under the guide's
//     mount (it waits, and takes the lock over only by its rule of three
//     waits), and not seen at all under a plain `mount c /path`, where the
//     node writes ORPHAN.DAT under the lock Linux holds: an update lost
//     for whoever holds it;
//   - nights of the real kidsweep beside the node lose no update of either
//     side, run after run.
//
// Skipped when DOSLOCK.COM was not assembled (no nasm at build time), when
// dosbox is not installed, or when DOSBox does not start without a display.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nightly/night_world.h"
#include "support/world.h"

namespace {

constexpr const char* doslock_com = DOSLOCK_COM;

// The DOS node's players: records first_dos .. first_dos + 7, raised in turn
// (doslock.asm). Record 300 lies past 64 KiB into PLAYER.DAT, so the node's
// 32-bit offsets are used.
constexpr int first_dos = 300;
constexpr int dos_players = 8;
constexpr int16_t dos_level = 1;
constexpr int16_t dos_start_kids = 2;  // fit: exactly twice the level
// Fit players around them, so that a night reads blocks of records under
// PLAYER.DAT's lock before and after the node's.
constexpr int players = 600;
constexpr int16_t start_total = 100;

// The mount the sysop guide recommends for a DOS node's drive: the folder's
// listing read anew at each look, and a gigabyte free (a floppy's default
// is 1.44 MB).
const std::string guide_mount = "-t floppy -size 512,127,16513,16000";
// The mount DOSBox's manual shows: the folder's listing kept by DOSBox.
const std::string plain_mount = "";

int env_count(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  const int n = std::atoi(v);
  return n > 0 ? n : fallback;
}

std::string dos_name(int j) { return "Dos" + std::to_string(j); }

std::string mount_text(const std::string& options) {
  return "mount c <world>" + (options.empty() ? "" : " " + options);
}

// The world: the current directory with ORPHAN.CFG, lord/PLAYER.DAT and
// orphan/ with an empty VELMAR.USR (no accounts: nobody bribes) and the
// total. Returns PLAYER.DAT's bytes.
std::string make_world(nw::world& w) {
  std::vector<std::string> recs;
  for (int r = 0; r < players; ++r) {
    if (r >= first_dos && r < first_dos + dos_players)
      recs.push_back(
          nw::rec(dos_name(r - first_dos), "Dos Node Player", dos_level, dos_start_kids));
    else
      recs.push_back(nw::rec("Fill" + std::to_string(r), "Filler", static_cast<int16_t>(3 + r % 5),
                             static_cast<int16_t>(r % 7)));
  }
  w.players(recs);
  w.accounts({});
  w.total(start_total);
  w.config(0, 1);
  return nw::join(recs);
}

int16_t total_of(const nw::world& w) {
  const std::string img = testw::read_file(w.orph + "ORPHAN.DAT");
  return img.size() == 2 ? orph::get_i16(testw::bytes_of(img)) : int16_t{-1};
}

// Night n's date: 2027, the months taken 28 days at a time, so that two
// nights in a row never fall on the same day of the month.
std::string night_date(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2027-%02d-%02d", 1 + (n - 1) / 28, 1 + (n - 1) % 28);
  return buf;
}

// Waits (up to timeout_s) until done() holds, looking every 2 ms, or until
// running() no longer does. True when done() held.
template <class Done, class Running>
bool wait_until(Done done, Running running, int timeout_s) {
  const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (!done()) {
    if (!running() || std::chrono::steady_clock::now() > by) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What the DOS node wrote to COUNTS.TXT.
struct dos_counts {
  bool read = false;
  int rounds = -1, waits = -1, takeovers = -1, gone = -1;
  std::string error;
  std::string text() const {
    return "rounds " + std::to_string(rounds) + ", waits " + std::to_string(waits) +
           ", take-overs " + std::to_string(takeovers) + ", own locks found deleted " +
           std::to_string(gone) + ", error " + error;
  }
};

// DOSBox running DOSLOCK.COM with the world's folder as drive C:, mounted
// with the given options, and a folder of its own (the program, its
// settings, the files that steer it) as drive D:; in a process group of
// its own, killed when the object goes.
class dosbox_node {
 public:
  dosbox_node(const std::string& world, const std::string& mount_options, int hold = 0) {
    testw::write_file(dir_ / "DOSLOCK.COM", testw::read_file(doslock_com));
    testw::make_dir(dir_ / "home");
    std::ostringstream conf;
    conf << "[sdl]\nfullscreen=false\noutput=surface\n"
         << "[dosbox]\nmemsize=4\n"
         << "[render]\nframeskip=10\n"
         << "[cpu]\ncore=auto\ncycles=max\n"
         << "[mixer]\nnosound=true\n"
         << "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
         << "[sblaster]\nsbtype=none\noplmode=none\n"
         << "[gus]\ngus=false\n"
         << "[midi]\nmpu401=none\nmididevice=none\n"
         << "[joystick]\njoysticktype=none\n"
         << "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n"
         << "[dos]\nxms=false\nems=false\numb=false\n"
         << "[autoexec]\n"
         << "mount c \"" << world << "\" " << mount_options << "\n"
         << "mount d \"" << dir_.path << "\"\n"
         << "c:\n"
         << "echo up > D:\\DOSBOX.UP\n"
         << "D:\\DOSLOCK.COM " << first_dos << " " << hold << "\n"
         << "exit\n";
    testw::write_file(dir_ / "dosbox.conf", conf.str());
    const std::string log = dir_ / "dosbox.log", home = dir_ / "home",
                      conf_path = dir_ / "dosbox.conf";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      // No display, no sound; a home of its own, where DOSBox may leave
      // its settings.
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("HOME", home.c_str(), 1);
      execlp("dosbox", "dosbox", "-conf", conf_path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~dosbox_node() {
    if (running()) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  dosbox_node(const dosbox_node&) = delete;
  dosbox_node& operator=(const dosbox_node&) = delete;

  // A file of the node's folder (drive D:).
  std::string operator/(const std::string& name) const { return dir_ / name; }
  bool has(const std::string& name) const { return testw::file_exists(dir_ / name); }

  bool running() {
    if (pid_ <= 0 || ended_) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      ended_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return !ended_;
  }

  // Waits up to 60 s for READY.FLG. "" when the node is at work, else why
  // not; skip is set when DOSBox itself could not start.
  std::string wait_ready(bool& skip) {
    skip = false;
    if (wait_until([&] { return has("READY.FLG"); }, [&] { return running(); }, 60)) return "";
    if (!running() && !has("DOSBOX.UP")) {
      skip = true;
      return "DOSBox did not start without a display: " + log();
    }
    return std::string(running() ? "the DOS node was not ready after 60 s"
                                 : "DOSBox ended before the DOS node was ready") +
           ": " + log();
  }

  // STOP.FLG made, then up to 60 s for the end; the node's counts.
  dos_counts stop(std::string& failures) {
    testw::write_file(dir_ / "STOP.FLG", "");
    wait_until([] { return false; }, [&] { return running(); }, 60);
    if (running())
      failures += "DOSBox did not end within 60 s of STOP.FLG\n";
    else if (status_ != 0)
      failures += "DOSBox ended with status " + std::to_string(status_) + "\n";
    dos_counts c;
    if (!has("COUNTS.TXT")) {
      failures += "the DOS node left no counts: " + log() + "\n";
      return c;
    }
    c.read = true;
    for (const std::string& line : testw::crlf_lines(testw::read_file(dir_ / "COUNTS.TXT"))) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      if (k == "rounds") c.rounds = std::atoi(v.c_str());
      if (k == "waits") c.waits = std::atoi(v.c_str());
      if (k == "takeovers") c.takeovers = std::atoi(v.c_str());
      if (k == "gone") c.gone = std::atoi(v.c_str());
      if (k == "error") c.error = v;
    }
    if (c.error != "none") failures += "the DOS node failed: " + c.error + "\n";
    return c;
  }

  std::string log() const { return has("dosbox.log") ? testw::read_file(dir_ / "dosbox.log") : ""; }

 private:
  testw::temp_dir dir_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

const char* skip_reason() {
  if (!*doslock_com) return "DOSLOCK.COM was not assembled (nasm was not found at build time)";
  if (std::system("command -v dosbox >/dev/null 2>&1") != 0) return "dosbox is not installed";
  return nullptr;
}

// ---- a lock made from Linux, met by the DOS node ---------------------------

struct lock_case {
  const char* name;
  std::string mount;
  // Expected of the node at our lock: its waits and take-overs.
  int waits;
  int takeovers;
};
void PrintTo(const lock_case& c, std::ostream* os) { *os << c.name; }

class DosNodeMeetsLinuxLock : public ::testing::TestWithParam<lock_case> {};

// The node is paused between two rounds (it holds no lock then) while the
// lock ORPHAN.DAX is made from Linux, as the night makes it (an exclusive
// create, a token written); then it goes on, and its first look of the
// next round is at our lock by construction. The lock is held until the
// node breaks it (truncates it with its create, or deletes it): under the
// guide's mount that is its take-over after three waits of a second, and
// the total stays as it was until then; under the plain mount the node
// never sees the lock and breaks it at once, writing ORPHAN.DAT while
// Linux holds the lock: a program that read the total under that lock and
// writes it back loses the node's increment.
TEST_P(DosNodeMeetsLinuxLock, AsTheMountLetsIt) {
  if (const char* why = skip_reason()) GTEST_SKIP() << why;
  const lock_case& c = GetParam();
  nw::world w;
  make_world(w);
  dosbox_node node(w.root, c.mount);
  bool skip = false;
  const std::string not_ready = node.wait_ready(skip);
  if (skip) GTEST_SKIP() << not_ready;
  ASSERT_EQ(not_ready, "");
  // Some rounds first: DOSBox has read the folders by then.
  ASSERT_TRUE(wait_until([&] { return total_of(w) >= start_total + 20; },
                         [&] { return node.running(); }, 60))
      << node.log();
  testw::write_file(node / "PAUSE.FLG", "");
  ASSERT_TRUE(
      wait_until([&] { return node.has("PAUSED.FLG"); }, [&] { return node.running(); }, 60))
      << node.log();

  const std::string lock = w.orph + "ORPHAN.DAX";
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << "the lock was there while the node was paused";
  const std::string token = "kidsweep test 1 lock";
  ASSERT_EQ(write(fd, token.data(), token.size()), static_cast<ssize_t>(token.size()));
  struct stat made {};
  ASSERT_EQ(fstat(fd, &made), 0);
  const int16_t held_total = total_of(w);
  std::remove((node / "PAUSE.FLG").c_str());

  // Ours until it is truncated, deleted or replaced.
  auto broken = [&] {
    struct stat now {}, kept {};
    return stat(lock.c_str(), &now) != 0 || now.st_ino != made.st_ino ||
           (fstat(fd, &kept) == 0 && kept.st_size != static_cast<off_t>(token.size()));
  };
  const auto made_at = std::chrono::steady_clock::now();
  const bool was_broken = wait_until(broken, [&] { return node.running(); }, 30);
  const double broken_after =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - made_at).count();
  // Then the node writes the total, while our lock is still held.
  const bool written = wait_until([&] { return total_of(w) != held_total; },
                                  [&] { return node.running(); }, 30);
  close(fd);  // the lock is the node's now: it deletes it
  std::string failures;
  const dos_counts counts = node.stop(failures);
  EXPECT_EQ(failures, "");
  ASSERT_TRUE(was_broken) << "the node never took the lock (" << counts.text() << ")";
  EXPECT_TRUE(written) << counts.text();
  EXPECT_EQ(counts.waits, c.waits) << counts.text();
  EXPECT_EQ(counts.takeovers, c.takeovers) << counts.text();
  std::printf("%s: a lock made from Linux broken by the DOS node after %.2f s (%s)\n",
              mount_text(c.mount).c_str(), broken_after, counts.text().c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, DosNodeMeetsLinuxLock,
    ::testing::Values(
        // Its four looks find the lock: three waits, then the take-over.
        lock_case{"guide_mount_waits", guide_mount, 3, 1},
        // No look finds it: broken at the first, no wait, no take-over.
        lock_case{"plain_mount_does_not_see_it", plain_mount, 0, 0}),
    [](const ::testing::TestParamInfo<lock_case>& i) { return std::string(i.param.name); });

// ---- nights beside the DOS node ---------------------------------------------

// What the nights logged: children taken from each player, and the sum of
// the closing lines' "New Kids".
struct night_log {
  std::map<std::string, int> took;
  int new_kids = 0;
  int closings = 0;
};
night_log read_log(const std::string& path) {
  night_log l;
  if (!testw::file_exists(path)) return l;
  static const std::regex took_re("^Took (\\d+) kids from (.*)$");
  static const std::regex total_re("^Total Kids in Orphanage .*New Kids = (\\d+)$");
  for (const std::string& line : testw::crlf_lines(testw::read_file(path))) {
    const size_t p = line.find(" : ");
    if (p == std::string::npos) continue;
    const std::string text = line.substr(p + 3);
    std::smatch m;
    if (std::regex_match(text, m, took_re)) l.took[m[2]] += std::stoi(m[1]);
    if (std::regex_match(text, m, total_re)) {
      l.new_kids += std::stoi(m[1]);
      ++l.closings;
    }
  }
  return l;
}

struct run_outcome {
  bool skip = false;    // DOSBox could not start: failure says why
  std::string failure;  // "" when every update of both sides landed
  std::string summary;  // the figures, for the test's output
};

// One run: a fresh world, the DOS node started on it with the given
// mount, `nights` nights, the node stopped; then every update of both
// sides must be in the files:
//   total  = start + the node's rounds + the children the nights took
//   kids   = start + the node's increments of the record - what the nights
//            took from it (ORPHAN.LOG's "Took N kids from NAME")
// and every other byte of PLAYER.DAT is as it was.
run_outcome run_nights(const std::string& mount_options, int nights) {
  run_outcome out;
  nw::world w;
  const std::string start_pdat = make_world(w);
  const std::string pdat_path = w.lord + "PLAYER.DAT";
  dosbox_node node(w.root, mount_options);
  out.failure = node.wait_ready(out.skip);
  if (!out.failure.empty()) return out;

  std::string failures;
  int nights_reporting = 0;
  for (int n = 1; n <= nights; ++n) {
    // Each night starts once the node has made every one of its players
    // unfit again (more children than twice the level): each night takes
    // children from the records the node is raising, and adds them to
    // the total it is raising, while it runs.
    auto all_unfit = [&] {
      const std::string pdat = testw::read_file(pdat_path);
      if (pdat.size() != start_pdat.size()) return false;
      for (int j = 0; j < dos_players; ++j)
        if (nw::kids_of(pdat, first_dos + j) <= 2 * dos_level) return false;
      return true;
    };
    if (!wait_until(all_unfit, [&] { return node.running(); }, 60)) {
      out.failure = "before night " + std::to_string(n) + ", the DOS node " +
                    (node.running() ? "made no rounds for 60 s" : "had ended") + "; " +
                    (node.has("COUNTS.TXT") ? testw::read_file(node / "COUNTS.TXT") : "") +
                    (w.has("orphan/ORPHAN.ERR") ? w.file("orphan/ORPHAN.ERR") : "") + node.log();
      return out;
    }
    const testw::env_var today("ORPH_TODAY", night_date(n));
    const testw::run_result r = testw::run_program(KIDSWEEP_BIN, {}, w.root, "", 120);
    // Status 2 is also the night's report of a lock another program broke
    // (a possible lost update: whether one was lost, the files tell).
    if (r.status == 2)
      ++nights_reporting;
    else if (r.status != 0)
      failures += "night " + std::to_string(n) + " ended with status " + std::to_string(r.status) +
                  ": " + r.err + "\n";
  }
  const dos_counts c = node.stop(failures);
  if (!c.read || c.rounds < 0) {
    out.failure = failures;
    return out;
  }

  // What both sides did, against what the files hold.
  const night_log log = read_log(w.orph + "ORPHAN.LOG");
  int took = 0;
  for (const auto& [name, k] : log.took) took += k;
  if (took != log.new_kids)
    failures += "the nights logged " + std::to_string(took) + " children taken but " +
                std::to_string(log.new_kids) + " new in the orphanage\n";
  if (log.closings != nights)
    failures += std::to_string(log.closings) + " nights logged their end, of " +
                std::to_string(nights) + "\n";
  const int want_total = start_total + c.rounds + log.new_kids;
  const int total = total_of(w);
  if (total != want_total)
    failures += "ORPHAN.DAT holds " + std::to_string(total) + ", where " +
                std::to_string(start_total) + " + " + std::to_string(c.rounds) +
                " (the DOS node's) + " + std::to_string(log.new_kids) + " (the nights') = " +
                std::to_string(want_total) + "\n";
  std::string want_pdat = start_pdat;
  const std::string pdat = testw::read_file(pdat_path);
  for (int j = 0; j < dos_players; ++j) {
    const int incs = c.rounds / dos_players + (j < c.rounds % dos_players ? 1 : 0);
    const auto it = log.took.find(dos_name(j));
    const int taken = it == log.took.end() ? 0 : it->second;
    const int want = dos_start_kids + incs - taken;
    want_pdat = nw::with_kids(want_pdat, first_dos + j, static_cast<int16_t>(want));
    const int have = pdat.size() == start_pdat.size() ? nw::kids_of(pdat, first_dos + j) : -1;
    if (have != want)
      failures += dos_name(j) + "'s kids are " + std::to_string(have) + ", where " +
                  std::to_string(dos_start_kids) + " + " + std::to_string(incs) +
                  " (the DOS node's) - " + std::to_string(taken) + " (the nights') = " +
                  std::to_string(want) + "\n";
  }
  if (log.took.size() > static_cast<size_t>(dos_players))
    failures += "the nights took children from players the DOS node does not raise\n";
  if (pdat != want_pdat && failures.empty())
    failures += "PLAYER.DAT changed beyond the kids fields of the DOS node's players\n";
  for (const auto& l : w.lock_files()) failures += "lock left: " + l + "\n";

  // The nights' locks that the node broke, as the nights logged them: the
  // DOS rule's look and create are two steps, and a lock made between
  // them is truncated by the create.
  std::string broken;
  if (w.has("orphan/ORPHAN.ERR"))
    for (const std::string& line : testw::crlf_lines(w.file("orphan/ORPHAN.ERR")))
      if (line.find("Lock") != std::string::npos) broken += "\n    " + line;
  out.summary = std::to_string(nights) + " nights took " + std::to_string(log.new_kids) +
                " children; the DOS node: " + c.text() + "; total " + std::to_string(total) +
                " (expected " + std::to_string(want_total) + "); " +
                std::to_string(nights_reporting) + " nights ended with status 2" +
                (broken.empty() ? "" : "; ORPHAN.ERR:" + broken);
  out.failure = failures;
  return out;
}

// Under the guide's mount every update of both sides lands, in every run.
// By default 2 runs of 20 nights, so that the suite stays quick (some 20 s
// a run: after each look that finds a night's lock the node waits its
// second); the full check is 10 runs,
//   DOS_NODE_RUNS=10 build/tests/test_dos --gtest_filter='*Nights*'
// (DOS_NODE_NIGHTS sets the nights of a run). DOS_NODE_MOUNT=plain runs
// the same under `mount c /path`, to measure what that mount loses.
TEST(DosNodeBesideNights, NoUpdateLost) {
  if (const char* why = skip_reason()) GTEST_SKIP() << why;
  const int runs = env_count("DOS_NODE_RUNS", 2);
  const int nights = env_count("DOS_NODE_NIGHTS", 20);
  const char* m = std::getenv("DOS_NODE_MOUNT");
  const std::string mount = m && std::string(m) == "plain" ? plain_mount : guide_mount;
  for (int run = 1; run <= runs; ++run) {
    const run_outcome o = run_nights(mount, nights);
    if (o.skip) GTEST_SKIP() << o.failure;
    std::printf("run %d of %d (%s): %s\n", run, runs, mount_text(mount).c_str(), o.summary.c_str());
    std::fflush(stdout);
    EXPECT_EQ(o.failure, "") << "run " << run << " of " << runs << " (" << mount_text(mount)
                             << "): " << o.summary;
  }
}

}  // namespace
