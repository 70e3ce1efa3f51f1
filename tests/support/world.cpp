/*
 * Gives tests scratch directories, file helpers, encoded record images and two ways to run a
 * program. run_program starts it without a terminal, feeds it a file as input and collects its
 * output and status, while tmux_session runs it inside a private tmux server so that its screen
 * can be read and keys sent. The session's shell writes the exit status to a file, which wait_exit
 * polls and exit_status then parses. A static initializer puts the test date and colour settings
 * into the environment, so programs started from here inherit them.
 */
#include "support/world.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "data/acct.h"
#include "data/config.h"
#include "data/lord_user.h"
#include "platform/base/bytes.h"
#include "platform/test_hooks.h"

namespace fs = std::filesystem;

namespace testw {

// mkdtemp replaces the X's in the array itself with a unique suffix and creates the directory, so
// the template has to be a writable array and not a string literal.
temp_dir::temp_dir() {
  char tmpl[] = "/tmp/orphtest.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

// The error_code overload keeps a failed removal from throwing out of the destructor, which would
// end the test process.
temp_dir::~temp_dir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// A file that cannot be opened reads as an empty string, the same as an empty one; a test that
// must tell them apart needs file_exists as well.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void make_dir(const std::string& path) { fs::create_directories(path); }

// A failed ASSERT_EQ returns from this function only, so the caller goes on with the tree partly
// changed and the test marked as failed. lchown changes a symbolic link itself and not the file it
// points to, which may lie outside the tree.
void chown_tree(const std::string& root, unsigned uid, unsigned gid) {
  ASSERT_EQ(::chown(root.c_str(), uid, gid), 0) << root;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0) << e.path();
}

// Names the running system and the process-id namespace: 16 hex digits of the boot id with its
// dashes dropped, a colon, and the namespace's inode number. Process ids can be compared only
// between processes for which both parts agree. It gives "?" when either part cannot be had.
std::string lock_node() {
  std::string boot = read_file("/proc/sys/kernel/random/boot_id");
  boot.erase(std::remove_if(boot.begin(), boot.end(), [](char c) { return !std::isxdigit(static_cast<unsigned char>(c)); }),
             boot.end());
  struct stat ns;
  if (::stat("/proc/self/ns/pid", &ns) != 0 || boot.size() < 16) return "?";
  return boot.substr(0, 16) + ":" + std::to_string(ns.st_ino);
}

// Builds a token around a process id that has just ceased to exist: the child exits at once, and
// waitpid reaps it, since an unreaped child would still count as an existing process.
std::string ended_token(const std::string& program, const std::string& hex16) {
  // The zeroed extra byte keeps the name terminated even if gethostname fills all the space it is
  // given.
  char host[65] = {};
  ::gethostname(host, sizeof host - 1);
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  return program + " " + host + " " + std::to_string(p) + " " + hex16 + " " + lock_node();
}

env_var::env_var(const std::string& n, const std::string& v) : name(n) { ::setenv(n.c_str(), v.c_str(), 1); }
// The variable is removed, not put back to an earlier value, so a variable that was set before is
// gone afterwards.
env_var::~env_var() { ::unsetenv(name.c_str()); }

// The order of directory_iterator is unspecified; sorting lets tests compare against a fixed list.
// A missing directory throws.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string player_image(const player_fields& p) {
  orph::LORD_USER_REC w;
  orph::set_prefixed_text(w.lnames, w.names, p.name);
  orph::set_prefixed_text(w.lreal_names, w.real_names, p.real_name);
  w.level = p.level;
  w.kids = p.kids;
  w.married = p.married;
  w.hit_points = 10;
  w.gold = 123456;
  return warrior_image(w);
}

std::string warrior_image(const orph::LORD_USER_REC& w) {
  std::string img(orph::lord_user_size, '\0');
  orph::encode_warrior(w, reinterpret_cast<uint8_t*>(img.data()));
  return img;
}

std::string config_image(const std::string& lord_dir, const std::string& or_dir, int16_t day,
                         int16_t firstrun) {
  orph::configrec c;
  c.day = day;
  c.firstrun = firstrun;
  orph::set_text(c.lord_dir, lord_dir);
  orph::set_text(c.or_dir, or_dir);
  orph::set_text(c.sysop_name, "Test Sysop");
  orph::set_text(c.bbs_name, "Test BBS");
  std::string img(orph::configrec_size, '\0');
  orph::encode_config(c, reinterpret_cast<uint8_t*>(img.data()));
  return img;
}

// The fields follow from unum so that records can be told apart: 3 gives the name "Account 3" and
// usernum 103.
std::string acct_image(int16_t unum, uint32_t gold) {
  orph::acctrec a;
  orph::set_fixed_text(a.pname, "Account " + std::to_string(unum));
  a.unum = unum;
  a.usernum = static_cast<int16_t>(unum + 100);
  a.gold = gold;
  a.extral = 0xA5A5A5A5u;
  std::string img(orph::acctrec_size, '\0');
  orph::encode_acct(a, reinterpret_cast<uint8_t*>(img.data()));
  return img;
}

// The standard fixes the sequence of mt19937, so the same seed gives the same bytes on each run
// and platform.
std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

namespace {
// Every test process fixes "today" for itself and for the programs it
// starts (they inherit the environment, which the test build reads), so
// that a run across midnight cannot see two days. The programs also keep
// their whole screen (colors, CR LF lines) on the redirected output the
// tests read; the plain text a cron run gets is tested with an
// environment of its own.
const bool today_fixed = [] {
  ::setenv("ORPH_TODAY", test_today, 1);
  if (pf::dos_date d{}; pf::parse_date(test_today, d)) pf::fix_today(d);
  ::setenv("CLICOLOR_FORCE", "1", 1);
  ::unsetenv("NO_COLOR");
  // The value itself carries nothing; initializing a namespace-scope constant is what makes the
  // lambda run during static initialization.
  return true;
}();
}  // namespace

int today_day() {
  (void)today_fixed;
  // Skips the eight characters of "YYYY-MM-" to reach the day; atoi drops a leading zero, so "09"
  // gives 9.
  return std::atoi(test_today + 8);
}

std::string log_prefix() {
  (void)today_fixed;
  // "YYYY-MM-DD" as "MM/DD/YY : ".
  const std::string t = test_today;
  // For example, "2031-04-09" gives "04/09/31 : ".
  return t.substr(5, 2) + "/" + t.substr(8, 2) + "/" + t.substr(2, 2) + " : ";
}

// A final CR LF ends the last line and starts no empty one: "a\r\n" and "a" both give one line,
// "a\r\n\r\n" gives "a" and an empty line, and empty text gives none. A lone CR or LF stays in its
// line.
std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = text.find("\r\n", start);
    if (p == std::string::npos) {
      if (start < text.size()) out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, p - start));
    start = p + 2;
  }
  return out;
}

static std::string slurp_fd(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Output goes to files and not pipes, so a program that writes a lot cannot block on a full pipe
// while the parent is only polling for its end.
run_result run_program(const std::string& bin, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& stdin_data, int timeout_s) {
  temp_dir io;
  std::string in_path = io / "stdin", out_path = io / "stdout", err_path = io / "stderr";
  write_file(in_path, stdin_data);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();  // no controlling terminal, as under a BBS's nightly run
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int in = open(stdin_data.empty() ? "/dev/null" : in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(bin.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the destructors and stdio flushing of the copied
    // test process, which would otherwise delete the parent's directory or repeat its buffered
    // output.
    _exit(127);
  }
  run_result r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int st = 0;
  for (;;) {
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // The second waitpid blocks until the killed child is reaped and fills st, so a timeout is
      // reported as 128 + 9 = 137.
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  int fo = open(out_path.c_str(), O_RDONLY);
  r.out = slurp_fd(fo);
  close(fo);
  int fe = open(err_path.c_str(), O_RDONLY);
  r.err = slurp_fd(fe);
  close(fe);
  return r;
}

// Inside single quotes the shell treats no character specially except the quote itself, so each
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
static std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

static std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

static int session_counter = 0;

tmux_session::tmux_session(const std::string& command, const std::string& cwd, int cols, int rows,
                           const std::string& lang) {
  // The process id separates test processes running at once, and the counter separates sessions
  // within one process.
  socket_ = "orphtest-" + std::to_string(getpid()) + "-" + std::to_string(++session_counter);
  status_file_ = "/tmp/" + socket_ + ".status";
  std::remove(status_file_.c_str());
  // The command goes in unquoted, so it may hold arguments and shell syntax. The closing sleep
  // keeps the pane alive after the program ends, so its last screen can still be read.
  std::string wrapped = "cd " + shell_quote(cwd) + " && LANG=" + lang + " LC_ALL=" + lang +
                        " TERM=screen " + command + "; echo $? > " + shell_quote(status_file_) +
                        "; sleep 600";
  tmux("-f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
       " " + shell_quote(wrapped));
  // The status line would take one of the rows asked for.
  tmux("set-option -g status off");
}

tmux_session::~tmux_session() {
  // Ends only the server on this session's own socket, and with it the sleeping shell.
  tmux("kill-server");
  std::remove(status_file_.c_str());
}

std::string tmux_session::tmux(const std::string& args) const {
  return run_capture("tmux -u -L " + socket_ + " " + args + " 2>/dev/null");
}

static std::vector<std::string> split_rows(const std::string& s) {
  std::vector<std::string> rows;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

std::vector<std::string> tmux_session::screen() const { return split_rows(tmux("capture-pane -p")); }

std::vector<std::string> tmux_session::screen_with_colors() const {
  return split_rows(tmux("capture-pane -p -e"));
}

// The keys are left unquoted, so one call can pass several tmux key names, such as "Down Enter";
// text to be typed as it stands goes through send_literal.
void tmux_session::send_keys(const std::string& keys) const { tmux("send-keys " + keys); }

void tmux_session::send_literal(const std::string& text) const {
  tmux("send-keys -l " + shell_quote(text));
}

// Looks at least once, even with a timeout of 0. Each row is searched by itself, so text wrapped
// over two rows is not found.
bool tmux_session::wait_for(const std::string& text, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    for (const auto& row : screen())
      if (row.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool tmux_session::wait_exit(int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    // The shell's redirection creates the file before echo writes to it, so an existing but empty
    // file means the status is still on its way.
    if (file_exists(status_file_) && !read_file(status_file_).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Call it after wait_exit has returned true: without the file it gives 0, which looks like
// success.
int tmux_session::exit_status() const { return std::atoi(read_file(status_file_).c_str()); }

void tmux_session::resize(int cols, int rows) const {
  tmux("resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

void tmux_session::write_to_terminal(const std::string& text) const {
  // Bytes written to the pane's terminal device appear on the screen as if the program had printed
  // them; they do not reach its input. tmux ends the name with a newline, which has to go before
  // the open.
  std::string tty = tmux("display-message -p '#{pane_tty}'");
  while (!tty.empty() && (tty.back() == '\n' || tty.back() == '\r')) tty.pop_back();
  std::FILE* f = std::fopen(tty.c_str(), "w");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void tmux_session::record_output(const std::string& path) const {
  // Quoted twice because two shells read it: the inner quotes protect the path in the shell tmux
  // starts for cat, the outer ones the whole command in the shell popen starts.
  tmux("pipe-pane -o " + shell_quote("cat >> " + shell_quote(path)));
}

// Colours as a 16-colour terminal shows them: 0..15, or -1 for the
// terminal's own default.
std::string unreadable_cell(const std::vector<std::string>& rows) {
  // These stand outside the row loop because a colour set in one row stays in force in the next
  // until a sequence changes it.
  int fg = -1, bg = -1;
  bool bold = false, reverse = false;
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string& row = rows[r];
    size_t col = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
        size_t j = i + 2;
        // Starting with one zero makes the bare sequence "ESC[m" a reset, as terminals treat it;
        // "ESC[1;33m" gives 1 and 33.
        std::vector<int> params{0};
        for (; j < row.size() && row[j] != 'm'; ++j) {
          if (row[j] == ';')
            params.push_back(0);
          else if (row[j] >= '0' && row[j] <= '9')
            params.back() = params.back() * 10 + (row[j] - '0');
        }
        for (size_t k = 0; k < params.size(); ++k) {
          const int p = params[k];
          if (p == 0) fg = -1, bg = -1, bold = false, reverse = false;
          else if (p == 1) bold = true;
          else if (p == 22) bold = false;
          else if (p == 7) reverse = true;
          else if (p == 27) reverse = false;
          else if (p >= 30 && p <= 37) fg = p - 30;
          else if (p == 39) fg = -1;
          else if (p >= 40 && p <= 47) bg = p - 40;
          else if (p == 49) bg = -1;
          else if (p >= 90 && p <= 97) fg = p - 90 + 8;
          else if (p >= 100 && p <= 107) bg = p - 100 + 8;
          else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
            (p == 38 ? fg : bg) = params[k + 2];
            // Steps over the 5 and the colour number, which would otherwise be taken for
            // attributes of their own: in 38;5;1 the 1 would switch bold on.
            k += 2;
          }
        }
        // Leaves i on the closing 'm', and the loop's own increment moves past it, so sequences
        // add nothing to the column count.
        i = j;
        continue;
      }
      const auto c = static_cast<unsigned char>(row[i]);
      if ((c & 0xC0) == 0x80) continue;  // inside a UTF-8 character
      ++col;
      if (c == ' ') continue;
      // Bold brightens the eight basic foreground colours, so bold 3 counts as 11. This comes
      // before the swap for reverse, which then carries the bright colour into the background.
      int f = fg >= 0 && fg < 8 && bold ? fg + 8 : fg;
      int b = bg;
      if (reverse) std::swap(f, b);
      // A cell fails when both colours are set and equal, or when just one is the terminal's
      // default, since the default may be any colour and could match the other. Default on default
      // passes.
      if ((f < 0) != (b < 0) || (f >= 0 && f == b))
        return "row " + std::to_string(r + 1) + " col " + std::to_string(col) + " '" +
               std::string(1, row[i]) + "': fg " + (f < 0 ? "default" : std::to_string(f)) +
               " on " + (b < 0 ? "default" : std::to_string(b));
    }
  }
  return "";
}

}  // namespace testw
