// kidsweep with nobody watching: started by cron or a BBS's maintenance
// with no terminal, on /dev/null, or on a pseudo-terminal that never
// answers. The night must end on its own, raise no false alarm about the
// console driver, keep its lock holds short and, where its output goes to
// a file, write a plain report.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "night_world.h"
#include "support/world.h"

namespace {

using nw::rec;
using clock_type = std::chrono::steady_clock;

// Where the program's standard input and output go.
enum class attach {
  devnull,  // stdin and stdout on /dev/null, no controlling terminal
  file,     // stdin /dev/null, stdout a file, no controlling terminal
  pty,      // a pseudo-terminal that never sends a key is stdin, stdout
            // and the controlling terminal
};

struct night_run {
  int status = -1;
  std::string out;  // standard output (the terminal's bytes for a pty)
  std::string err;  // standard error, always a file
  double seconds = 0;
  // Longest continuous life of PLAYER.DAX, measured from the last look
  // that did not see it to the first that did not see it again (so never
  // shorter than the real hold), and how many looks saw it.
  double longest_player_lock = 0;
  int player_lock_seen = 0;
};

// An environment of only these entries; "today" is fixed as in every test.
std::vector<std::string> env_of(std::vector<std::string> extra) {
  extra.push_back(std::string("ORPH_TODAY=") + testw::test_today);
  extra.push_back("PATH=/usr/bin:/bin");
  return extra;
}

void write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Everything the terminal's side can still read once the program is gone.
std::string read_rest(int fd) {
  std::string s;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) break;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// How a pseudo-terminal answers a cursor query, given everything the
// program wrote to it before the query; empty: it does not answer.
using cursor_answer = std::function<std::string(const std::string& before)>;

// Runs the real kidsweep in w's directory. A thread watches the lock file
// of PLAYER.DAT the whole time and records its longest continuous life.
// A pseudo-terminal never sends a key; it answers cursor queries only
// through `answer`.
night_run run_night(const nw::world& w, attach how, const std::vector<std::string>& env,
                    int timeout_s = 60, const cursor_answer& answer = {}) {
  testw::temp_dir io;
  const std::string out_path = io / "stdout", err_path = io / "stderr";
  int master = -1;
  std::string slave;
  if (how == attach::pty) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) || ::unlockpt(master)) throw std::runtime_error("pty");
    slave = ::ptsname(master);
  }
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const std::string lock = w.lord + "PLAYER.DAX";
  std::atomic<bool> done{false};
  double longest = 0;
  int seen = 0;
  std::thread watcher([&] {
    bool held = false;
    auto last_free = clock_type::now();
    struct stat st;
    for (;;) {
      const bool stop = done.load();
      const bool now_held = !stop && ::stat(lock.c_str(), &st) == 0;
      const auto t = clock_type::now();
      if (now_held) ++seen;
      if (held || now_held)
        longest = std::max(longest, std::chrono::duration<double>(t - last_free).count());
      if (!now_held) last_free = t;
      held = now_held;
      if (stop) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  const auto t0 = clock_type::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::setsid();
    if (::chdir(w.root.c_str()) != 0) _exit(127);
    int in = -1, out = -1;
    if (how == attach::pty) {
      ::close(master);
      in = out = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    } else {
      in = ::open("/dev/null", O_RDONLY);
      out = how == attach::devnull ? ::open("/dev/null", O_WRONLY)
                                   : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    char* argv[] = {const_cast<char*>(KIDSWEEP_BIN), nullptr};
    ::execve(KIDSWEEP_BIN, argv, envp.data());
    _exit(127);
  }

  night_run r;
  size_t answered = 0;  // the output up to here holds no unanswered query
  // The terminal's side only reads, so that the program never blocks on a
  // full terminal, and never answers anything.
  const auto deadline = t0 + std::chrono::seconds(timeout_s);
  int st = 0;
  for (;;) {
    if (::waitpid(pid, &st, WNOHANG) == pid) break;
    if (clock_type::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      break;
    }
    if (master >= 0) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 2) > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) r.out.append(buf, static_cast<size_t>(n));
        for (size_t q; answer && (q = r.out.find("\x1b[6n", answered)) != std::string::npos;) {
          write_all(master, answer(r.out.substr(0, q)));
          answered = q + 4;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  r.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  done = true;
  watcher.join();
  r.longest_player_lock = longest;
  r.player_lock_seen = seen;
  if (master >= 0) {
    r.out += read_rest(master);
    ::close(master);
  } else if (how == attach::file) {
    r.out = testw::read_file(out_path);
  }
  r.err = testw::read_file(err_path);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// A small night: a removal, a bribe, a married player, and names that hold
// a color code, a code-page-437 letter and (unless told not to) a raw
// escape sequence, which every output shows with '?' for its ESC.
void small_night(nw::world& w, bool raw_escape = true) {
  w.due_config();
  w.players({rec("Alice", "Alice Real", 3, 7), rec("Bob", "Bob Real", 1, 20, 1),
             rec("Dave", "Dave Real", 5, 14), rec("`@Carl", "Carl Real", 1, 3),
             rec("Ren\x82" "e", "Renee Real", 1, 4),
             rec(raw_escape ? "Ev\x1b[31me" : "Eve", "Eve Real", 2, 5)});
  w.accounts({testw::acct_image(2, 5000)});
  w.total(0);
}

// The plain report of small_night after its first line (which names the
// kernel's version), with "Renée" as the reader's character set spells it
// and Eve's escape sequence shown as text.
std::string small_night_report(const std::string& renee) {
  const std::string unfit = "Player has too many kids for his or her level!\n";
  auto taken = [&](const std::string& name, int kids, int n) {
    return unfit + "Velmar states that " + name + " is unfit to raise " + std::to_string(kids) +
           " children.\nVelmar has taken " + std::to_string(n) + " children away from " + name +
           "\nand has placed the children in the Orphanage.\n";
  };
  return "ANSI.SYS is loaded\n"
         "Todays Date 7 (day) - Last Day Executed 8 (day)\n" +
         taken("Alice", 7, 1) + unfit + "Player has bribed.. skipping\n" + taken("Carl", 3, 1) +
         taken(renee, 4, 2) + taken("Ev?[31me", 5, 1) +
         "Velmar's Orphanage nightly maintenance complete.\n"
         "Summary: 6 players judged, 1 bribes, 5 children taken, 5 in the orphanage\n";
}

const std::string night_log_end = "Total Kids in Orphanage = 5       New Kids = 5\r\n";

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Every way of starting the night with nobody at a terminal: it runs to its
// end, says nothing on standard error, logs no missing console driver, and
// where its output is a file, that file is the plain report.
TEST(KidsweepUnattended, NightsWithNobodyWatching) {
  struct unattended_case {
    const char* name;
    attach how;
    std::vector<std::string> env;
    const char* renee;  // the report's spelling; null: no report to read
  };
  const std::vector<unattended_case> cases = {
      {"stdin and stdout on /dev/null", attach::devnull, {}, nullptr},
      {"cron: no terminal, LANG unset", attach::file, {}, "Renee"},
      {"cron with a UTF-8 locale", attach::file, {"LANG=C.UTF-8"}, "Ren\xC3\xA9" "e"},
      {"CLICOLOR_FORCE=0 forces nothing", attach::file, {"CLICOLOR_FORCE=0"}, "Renee"},
      {"empty NO_COLOR changes nothing", attach::file, {"NO_COLOR="}, "Renee"},
      {"a terminal that never answers", attach::pty, {"TERM=xterm", "LANG=C.UTF-8"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nw::world w;
    small_night(w);
    const night_run r = run_night(w, c.how, env_of(c.env));
    std::printf("[ figure ] %-34s %.3f s wall\n", c.name, r.seconds);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("NOT loaded"), std::string::npos) << r.out;
    EXPECT_FALSE(w.has("ORPHAN.ERR"));
    EXPECT_FALSE(w.has("orphan/ORPHAN.ERR"));
    EXPECT_TRUE(ends_with(w.file("orphan/ORPHAN.LOG"), night_log_end)) << w.file("orphan/ORPHAN.LOG");
    EXPECT_TRUE(w.lock_files().empty());
    // The log keeps the names' raw bytes, whatever the screen made of them.
    EXPECT_NE(w.file("orphan/ORPHAN.LOG").find("Took 2 kids from Ren\x82" "e\r\n"),
              std::string::npos);
    if (c.how == attach::pty) {
      EXPECT_LT(r.seconds, 5.0) << "the night waited on the silent terminal";
      EXPECT_NE(r.out.find("ANSI.SYS is loaded"), std::string::npos) << r.out;
    }
    if (c.renee != nullptr) {
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "an escape byte in the report";
      EXPECT_EQ(r.out.find('\r'), std::string::npos);
      const size_t first_end = r.out.find('\n');
      ASSERT_NE(first_end, std::string::npos) << r.out;
      EXPECT_TRUE(std::regex_match(r.out.substr(0, first_end),
                                   std::regex("Dectecting Multi-Tasker Environment\\.\\.\\.DOS "
                                              "[0-9]+\\.[0-9]+ detected!")))
          << r.out;
      EXPECT_EQ(r.out.substr(first_end + 1), small_night_report(c.renee));
    }
  }
}

// The usual switches: CLICOLOR_FORCE=1 keeps the whole screen on a file;
// NO_COLOR takes the colors away, on a terminal too, and keeps the rest.
TEST(KidsweepUnattended, ColorSwitches) {
  const std::regex color("\x1b\\[[0-9;]*m");
  {
    SCOPED_TRACE("CLICOLOR_FORCE=1 on a file");
    nw::world w;
    small_night(w);
    const night_run r = run_night(w, attach::file, env_of({"CLICOLOR_FORCE=1"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\x1b[0;33;40mVelmar states that \x1b[1;31;40mAlice\x1b[0;33;40m is unfit"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\x1b[1;33;40m Total # of Records :"), std::string::npos);
    EXPECT_NE(r.out.find("\x1b[1;36;40mDone!"), std::string::npos) << "the status field";
    EXPECT_NE(r.out.find("complete\x1b[0;32;40m.\r\n\x1b[0;32;40mSummary: "), std::string::npos);
    EXPECT_NE(r.out.find(" in the orphanage\r\n\x1b[0m"), std::string::npos);
  }
  {
    SCOPED_TRACE("NO_COLOR with CLICOLOR_FORCE=1 on a file");
    nw::world w;
    small_night(w, false);
    const night_run r = run_night(w, attach::file, env_of({"CLICOLOR_FORCE=1", "NO_COLOR=1"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(std::regex_search(r.out, color)) << r.out;
    // The frame's code-page-437 lines as ASCII: the locale is not UTF-8.
    EXPECT_NE(r.out.find("| Total # of Records :"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Velmar states that Alice is unfit"), std::string::npos);
  }
  {
    SCOPED_TRACE("NO_COLOR on a terminal");
    nw::world w;
    small_night(w, false);
    const night_run r = run_night(w, attach::pty, env_of({"TERM=xterm", "NO_COLOR=1"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(std::regex_search(r.out, color)) << r.out;
    EXPECT_NE(r.out.find("\x1b[2;31HDone!"), std::string::npos) << "cursor placement kept";
    EXPECT_NE(r.out.find("\x1b[2J\x1b[H"), std::string::npos) << "the clear kept";
    EXPECT_NE(r.out.find("Velmar states that Alice is unfit"), std::string::npos);
  }
}

// Names that hold the pause code, on a terminal that never sends a key:
// every pause comes while PLAYER.DAT (or the queue) is locked and goes on
// at once, so no lock is held for long and the night ends promptly.
TEST(KidsweepUnattended, PauseCodesInNamesNeverHoldTheLock) {
  nw::world w;
  w.due_config();
  std::vector<std::string> recs;
  for (int i = 0; i < 6; ++i)
    recs.push_back(rec("P`p" + std::to_string(i), "Real " + std::to_string(i), 1, 5));
  recs.push_back(rec("`p`p`pQ", "Real Q", 1, 1));  // fit, but shown while examined
  w.players(recs);
  w.accounts({});
  w.total(0);
  const night_run r = run_night(w, attach::pty, env_of({"TERM=xterm", "LANG=C.UTF-8"}), 30);
  std::printf("[ figure ] pause codes: %.3f s wall, PLAYER.DAX held at most %.4f s (%d looks saw it)\n",
              r.seconds, r.longest_player_lock, r.player_lock_seen);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("<MoRE>"), std::string::npos) << "no pause was reached";
  EXPECT_LT(r.longest_player_lock, 1.0);
  EXPECT_TRUE(ends_with(w.file("orphan/ORPHAN.LOG"),
                        "Total Kids in Orphanage = 18       New Kids = 18\r\n"))
      << w.file("orphan/ORPHAN.LOG");
  EXPECT_TRUE(w.lock_files().empty());
}

// Terminals that answer the cursor query. One that prints escape sequences
// as text answers with the position it has moved to; one that acts on them
// answers the home position after the test's home sequence. Only the first
// gets "NOT loaded", its error line, and the printed sequence wiped out.
TEST(KidsweepAnsiProbe, JudgesOnlyATerminalThatAnswers) {
  const std::string home = "\x1b[0;0H";
  const std::string wipe = "\b\b\b\b\b\b      \b\b\b\b\b\b";
  struct probe_case {
    const char* name;
    cursor_answer answer;
    bool loaded;
  };
  const std::vector<probe_case> cases = {
      {"prints sequences as text", [](const std::string&) { return std::string("\x1b[5;10R"); },
       false},
      {"acts on sequences",
       [home](const std::string& before) {
         const bool at_home = before.size() >= home.size() &&
                              before.compare(before.size() - home.size(), home.size(), home) == 0;
         return std::string(at_home ? "\x1b[1;1R" : "\x1b[5;10R");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nw::world w;
    small_night(w);
    const night_run r = run_night(w, attach::pty, env_of({"TERM=xterm"}), 30, c.answer);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.seconds, 5.0);
    EXPECT_TRUE(ends_with(w.file("orphan/ORPHAN.LOG"), night_log_end));
    // Away from home, the home sequence, the question, and the cursor put
    // back where the first answer said it was (row 5, column 10).
    const std::string test = "\x1b[16;16H" + home + "\x1b[6n";
    if (c.loaded) {
      EXPECT_NE(r.out.find(test + "\x1b[5;10HANSI.SYS is loaded\r"), std::string::npos) << r.out;
      EXPECT_FALSE(w.has("ORPHAN.ERR"));
    } else {
      EXPECT_NE(r.out.find(test + wipe + "\x1b[5;10HANSI.SYS is NOT loaded\r"), std::string::npos)
          << r.out;
      EXPECT_EQ(w.file("ORPHAN.ERR"), nw::log_text({"ANSI.SYS is NOT Loaded!"}));
    }
  }
}

}  // namespace
