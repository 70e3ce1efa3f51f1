// Date, monotonic time, sleeping and giving up the processor.
#include "platform/clock.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

namespace pf {

dos_date today() {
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

// Sleeps the whole time even when signals interrupt the wait.
void sleep_ms(int ms) {
  if (ms <= 0) return;
  struct timespec req{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  struct timespec rem{};
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void yield_slice() { ::sched_yield(); }

}  // namespace pf
