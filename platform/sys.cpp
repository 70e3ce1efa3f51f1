// Process services: version and multitasker probes, the program's own
// path, fatal signals and the orderly exit.
#include "platform/sys.h"

#include <limits.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/lockfs.h"
#include "platform/output.h"
#include "platform/sigout.h"
#include "platform/tty.h"

namespace pf {

namespace {

void (*volatile g_on_signal)() = nullptr;

// Reads a run of decimal digits at s[pos], at most four (a version part).
int read_number(std::string_view s, size_t& pos) {
  int v = 0;
  size_t start = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 4) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  return v;
}

void (*volatile g_tick)() noexcept = nullptr;

void tick_handler(int) {
  const int saved = errno;
  if (auto* tick = g_tick) tick();
  errno = saved;
}

void fatal_handler(int sig) {
  // Inside a lock's critical section the signal waits for its end.
  if (defer_fatal_signal(sig)) return;
  if (g_on_signal) g_on_signal();
  write_gathered_stdout_now();
  term_restore();
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  // Delivered with the default action as soon as the handler returns and
  // the signal is unblocked again.
  ::raise(sig);
}

}  // namespace

dos_version_t parse_release(std::string_view release) {
  size_t pos = 0;
  dos_version_t v{0, 0};
  v.maj = read_number(release, pos);
  if (pos < release.size() && release[pos] == '.') {
    ++pos;
    v.min = read_number(release, pos);
  }
  return v;
}

dos_version_t dos_version() {
  struct utsname u{};
  if (::uname(&u) != 0) return dos_version_t{0, 0};
  return parse_release(u.release);
}

uint16_t int2f(uint16_t ax) { return ax; }

desq_answer desqview_probe() { return desq_answer{0xFF, 0, 0}; }

std::string self_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

void on_fatal_signal(void (*on_signal)()) {
  g_on_signal = on_signal;
  struct sigaction sa{};
  sa.sa_handler = fatal_handler;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) ::sigaddset(&sa.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void every_second(void (*tick)() noexcept) {
  const bool first = g_tick == nullptr;
  g_tick = tick;
  if (!first) return;
  struct sigaction sa{};
  sa.sa_handler = tick_handler;
  sa.sa_flags = SA_RESTART;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&sa.sa_mask, sig);
  ::sigaction(SIGALRM, &sa, nullptr);
  const struct itimerval every{{1, 0}, {1, 0}};
  ::setitimer(ITIMER_REAL, &every, nullptr);
}

namespace {
void (*g_last_words)() = nullptr;
}  // namespace

void before_exit(void (*last_words)()) { g_last_words = last_words; }

void exit_program(int status) {
  if (auto* words = g_last_words) {
    g_last_words = nullptr;
    words();
  }
  out_flush();
  out_push();
  term_restore();
  std::exit(status);
}

}  // namespace pf
