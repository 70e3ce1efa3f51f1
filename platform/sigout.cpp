// Gathered standard output and the output of a signal handler.
#include "platform/sigout.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/fatal_section.h"
#include "platform/fdio.h"

namespace pf {

namespace {

constexpr size_t gather_capacity = 8192;
// The gathered output. The buffer and its two marks are read by the
// fatal-signal handler: bytes count as gathered only once they are in the
// buffer (the length is raised after the copy), and as written only once
// write(2) has taken them.
struct gathered_output {
  char buf[gather_capacity] = {};
  volatile sig_atomic_t len = 0;   // bytes gathered
  volatile sig_atomic_t done = 0;  // of them, bytes already written
};
constinit gathered_output gathered;

// One write of what is left. The call and the mark it moves form a
// critical section (fatal_signals_held): a fatal signal waits until the
// mark tells what was written, so that its handler neither repeats nor
// loses a byte; the signal also ends a blocked write at once (the handler
// has no SA_RESTART). False when nothing is left, or when the rest is given
// up: on an error a direct write would have lost it as well.
bool write_some() {
  const fatal_signals_held quiet;
  if (gathered.done >= gathered.len) {
    gathered.len = 0;
    gathered.done = 0;
    return false;
  }
  const ssize_t r =
      ::write(1, gathered.buf + gathered.done, static_cast<size_t>(gathered.len - gathered.done));
  if (r > 0) {
    gathered.done = gathered.done + static_cast<sig_atomic_t>(r);
    return true;
  }
  if (r < 0 && errno == EINTR) return true;
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    struct pollfd p{1, POLLOUT, 0};
    if (::poll(&p, 1, 1000) > 0) return true;
  }
  gathered.len = 0;
  gathered.done = 0;
  return false;
}

}  // namespace

void gather_stdout(std::string_view bytes) {
  while (!bytes.empty()) {
    if (static_cast<size_t>(gathered.len) == gather_capacity) {
      write_gathered_stdout();
      // Still full: a fatal signal is waiting for an outer critical section
      // to end, and its handler will write what is here.
      if (static_cast<size_t>(gathered.len) == gather_capacity) return;
    }
    const size_t n = std::min(bytes.size(), gather_capacity - static_cast<size_t>(gathered.len));
    std::memcpy(gathered.buf + gathered.len, bytes.data(), n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gathered.len = gathered.len + static_cast<sig_atomic_t>(n);
    bytes.remove_prefix(n);
  }
}

void write_gathered_stdout() {
  const int saved = errno;
  while (write_some() && !fatal_signal_deferred()) {
  }
  errno = saved;
}

void write_gathered_stdout_now() noexcept {
  const int saved = errno;
  sig_atomic_t done = gathered.done;
  const sig_atomic_t len = gathered.len;
  while (done < len) {
    // A pipe with room for PIPE_BUF bytes takes a write of that many
    // without blocking.
    struct pollfd p{1, POLLOUT, 0};
    const int ready = ::poll(&p, 1, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLOUT)) break;
    const size_t chunk = std::min(static_cast<size_t>(len - done), static_cast<size_t>(PIPE_BUF));
    const ssize_t r = ::write(1, gathered.buf + done, chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done = done + static_cast<sig_atomic_t>(r);
  }
  gathered.done = len;
  errno = saved;
}

void write_stdout_now(const char* bytes) noexcept {
  write_gathered_stdout_now();
  const int saved = errno;  // the interrupted code may be about to read it
  write_how how;
  how.direct = true;
  (void)write_all(1, bytes, std::strlen(bytes), how);
  errno = saved;
}

}  // namespace pf
