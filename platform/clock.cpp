// Date, monotonic time, sleeping and giving up the processor.
#include "platform/clock.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <cstdio>

#include "platform/sigout.h"
#include "platform/test_hooks.h"

namespace pf {

namespace {

// The date a test fixed, so that a test and the programs it runs agree on
// "today" even across midnight; day 0: none. Constant-initialised, so that
// a hook that fixes it before main is not undone by a later initialiser.
constinit dos_date fixed_date{0, 0, 0};

}  // namespace

bool parse_date(const char* text, dos_date& out) {
  if (!text || !*text) return false;
  int y = 0, m = 0, dd = 0, used = 0;
  if (std::sscanf(text, "%4d-%2d-%2d%n", &y, &m, &dd, &used) != 3 || text[used] != '\0') return false;
  if (y < 1980 || y > 2099 || m < 1 || m > 12 || dd < 1 || dd > 31) return false;
  out = dos_date{dd, m, y};
  return true;
}

void fix_today(const dos_date& d) { fixed_date = d; }

void unfix_today() { fixed_date = dos_date{0, 0, 0}; }

dos_date today() {
  if (fixed_date.day != 0) return fixed_date;
  time_t t = ::time(nullptr);
  struct tm lt{};
  if (!::localtime_r(&t, &lt)) return dos_date{1, 1, 1980};
  return dos_date{lt.tm_mday, lt.tm_mon + 1, lt.tm_year + 1900};
}

int64_t now_ms() {
  struct timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int ms_until(int64_t deadline) {
  if (deadline < 0) return -1;
  const int64_t left = deadline - now_ms();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Sleeps the whole time even when signals interrupt the wait. Screen
// output gathered so far goes out first, so that a reader sees it during
// the wait.
void sleep_ms(int ms) {
  if (ms <= 0) return;
  write_gathered_stdout();
  struct timespec req{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  struct timespec rem{};
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void yield_slice() { ::sched_yield(); }

}  // namespace pf
