// Process services: version and multitasker probes, the program's own
// path, fatal signals with the critical sections that hold them back, and
// the orderly exit.
#include "platform/sys.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/fatal_section.h"
#include "platform/output.h"
#include "platform/sigout.h"
#include "platform/tty.h"

namespace pf {

namespace {

// What the fatal signals keep for the run: the functions the program gave
// for them, and the critical sections' depth with the fatal signal that
// arrived inside one and waits for its end. The signal handlers read all
// of it: plain pointers and sig_atomic_t counts.
struct signal_state {
  void (*volatile on_signal)() = nullptr;
  void (*volatile tick)() noexcept = nullptr;
  volatile sig_atomic_t section_depth = 0;
  volatile sig_atomic_t deferred_signal = 0;
};
constinit signal_state signals;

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

void tick_handler(int) {
  const int saved = errno;
  if (auto* tick = signals.tick) tick();
  errno = saved;
}

// Inside a critical section the signal is recorded (the first one, when
// several come) and waits for the section's end: true, and the handler
// returns at once. Outside one: false.
bool defer_fatal_signal(int sig) noexcept {
  if (signals.section_depth == 0) return false;
  if (signals.deferred_signal == 0) signals.deferred_signal = sig;
  return true;
}

void fatal_handler(int sig) {
  // Inside a lock's critical section the signal waits for its end.
  if (defer_fatal_signal(sig)) return;
  if (auto* on_signal = signals.on_signal) on_signal();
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
  signals.on_signal = on_signal;
  struct sigaction sa{};
  sa.sa_handler = fatal_handler;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) ::sigaddset(&sa.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void every_second(void (*tick)() noexcept) {
  const bool first = signals.tick == nullptr;
  signals.tick = tick;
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

// ---- critical sections (fatal_section.h) -------------------------------

// The critical section is a depth count the signal handler reads (see
// defer_fatal_signal): entering and leaving it costs no system call. The
// signal fences keep the compiler from moving the section's stores (the
// table of held locks) across the count's changes; the handler runs on
// this thread, so nothing more is needed.
fatal_signals_held::fatal_signals_held() noexcept {
  signals.section_depth = signals.section_depth + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

fatal_signals_held::~fatal_signals_held() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  signals.section_depth = signals.section_depth - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (signals.section_depth == 0 && signals.deferred_signal != 0) {
    const int sig = signals.deferred_signal;
    signals.deferred_signal = 0;
    // Delivered now, to the handler that was kept waiting.
    ::raise(sig);
  }
}

bool fatal_signal_deferred() noexcept { return signals.deferred_signal != 0; }

bool fatal_signals_are_held() noexcept { return signals.section_depth > 0; }

// ---- the exit -------------------------------------------------------------

void exit_program(int status) {
  out_flush();
  out_push();
  term_restore();
  std::exit(status);
}

}  // namespace pf
