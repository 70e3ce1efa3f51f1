// The terminal: console start-up, the controlling terminal's descriptor,
// raw keyboard mode and its restoring, input waits and the watch on the
// window's size.
#include "platform/tty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/output.h"

namespace pf {

namespace {

bool g_inited = false;
int g_tty_fd = -1;  // the controlling terminal, or -1

// The terminal settings found before the program changed anything, for
// standard input and for the controlling terminal. Read by term_restore(),
// which may run in a signal handler: plain flags, set before the change.
struct termios g_orig_stdin;
struct termios g_orig_tty;
volatile sig_atomic_t g_have_orig_stdin = 0;
volatile sig_atomic_t g_have_orig_tty = 0;
volatile sig_atomic_t g_stdin_changed = 0;
volatile sig_atomic_t g_tty_changed = 0;
int g_raw_depth = 0;
// The terminal's erase character when it is DEL (erase_byte()).
int g_erase_char = -1;
// The controlling terminal's settings before tty_raw_begin(), while raw.
struct termios g_tty_before;
bool g_have_tty_before = false;

// Window size changes: the handler writes a byte into a pipe that the key
// wait polls beside standard input, so that a change arriving just before
// the wait is not missed. g_resize_pending: one was seen, not yet taken.
int g_resize_pipe[2] = {-1, -1};
bool g_resize_pending = false;

void on_winch(int) {
  const int saved = errno;
  const char b = 1;
  if (g_resize_pipe[1] >= 0) (void)!::write(g_resize_pipe[1], &b, 1);
  errno = saved;
}

// Empties the resize pipe; true when it held anything.
bool drain_resize_pipe() {
  if (g_resize_pipe[0] < 0) return false;
  bool any = false;
  char buf[64];
  while (::read(g_resize_pipe[0], buf, sizeof buf) > 0) any = true;
  return any;
}

void make_raw(struct termios& t) {
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

bool save_stdin_orig() {
  if (g_have_orig_stdin) return true;
  if (!::isatty(0) || ::tcgetattr(0, &g_orig_stdin) != 0) return false;
  g_have_orig_stdin = 1;
  if (g_orig_stdin.c_cc[VERASE] == 0x7F) g_erase_char = 0x7F;
  return true;
}

bool save_tty_orig() {
  if (g_have_orig_tty) return true;
  if (g_tty_fd < 0 || ::tcgetattr(g_tty_fd, &g_orig_tty) != 0) return false;
  g_have_orig_tty = 1;
  return true;
}

// The controlling terminal, opened as the direct screen, and the settings
// of both it and standard input as they were found.
void open_controlling_terminal() {
  g_tty_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  save_stdin_orig();
  save_tty_orig();
}

// A closed output pipe must not kill the program: failed writes to the
// screen are ignored.
void ignore_sigpipe() {
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace

// ---- start-up -----------------------------------------------------------

void console_init() {
  if (g_inited) return;
  g_inited = true;
  // The character set comes from the user's locale; the program itself
  // keeps running in the "C" locale.
  probe_locale_charset();
  open_controlling_terminal();
  ignore_sigpipe();
  std::atexit(term_restore);
  std::atexit(out_finish);
}

int tty_fd() { return g_tty_fd; }

// ---- terminal modes ---------------------------------------------------------

void raw_begin() {
  if (g_raw_depth++ > 0) return;
  if (!save_stdin_orig()) return;
  struct termios raw = g_orig_stdin;
  make_raw(raw);
  g_stdin_changed = 1;
  ::tcsetattr(0, TCSANOW, &raw);
}

void raw_end() {
  if (g_raw_depth == 0) return;
  if (--g_raw_depth > 0) return;
  if (g_stdin_changed && g_have_orig_stdin) {
    ::tcsetattr(0, TCSANOW, &g_orig_stdin);
    g_stdin_changed = 0;
  }
}

// Only settings this program changed are put back, so that a program that
// never touched the terminal does not reset it (nor get stopped for
// writing to it from the background).
void term_restore() {
  if (g_stdin_changed && g_have_orig_stdin) ::tcsetattr(0, TCSANOW, &g_orig_stdin);
  if (g_tty_changed && g_have_orig_tty) ::tcsetattr(g_tty_fd, TCSANOW, &g_orig_tty);
}

void tty_raw_begin() {
  save_tty_orig();
  g_have_tty_before = ::tcgetattr(g_tty_fd, &g_tty_before) == 0;
  if (g_have_tty_before) {
    struct termios raw = g_tty_before;
    make_raw(raw);
    g_tty_changed = 1;
    ::tcsetattr(g_tty_fd, TCSANOW, &raw);
  }
}

void tty_raw_end() {
  if (g_have_tty_before) {
    ::tcsetattr(g_tty_fd, TCSANOW, &g_tty_before);
    g_tty_changed = 0;
    g_have_tty_before = false;
  }
}

int erase_byte() { return g_erase_char; }

// ---- the window's size ------------------------------------------------------

void watch_resize(bool on) {
  if (on && g_resize_pipe[0] < 0) {
    if (::pipe2(g_resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      g_resize_pipe[0] = g_resize_pipe[1] = -1;
      return;
    }
  }
  if (g_resize_pipe[0] < 0) return;
  struct sigaction sa{};
  sa.sa_handler = on ? on_winch : SIG_DFL;
  sa.sa_flags = SA_RESTART;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGWINCH, &sa, nullptr);
  if (!on) {
    drain_resize_pipe();
    g_resize_pending = false;
  }
}

bool take_resize() {
  const bool was = g_resize_pending;
  g_resize_pending = false;
  return was;
}

// ---- input waits ------------------------------------------------------------

namespace {

// Waits until fd has input (data), until deadline (timeout), or until a
// change of the window's size comes (resize; only while waiting on
// standard input). eof: fd was closed, hung up or failed with no data.
input_wait wait_readable(int fd, int64_t deadline) {
  for (;;) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {g_resize_pipe[0], POLLIN, 0}};
    const nfds_t count = fd == 0 && g_resize_pipe[0] >= 0 ? 2 : 1;
    int n = ::poll(fds, count, ms_until(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return input_wait::eof;
    }
    if (n == 0) return input_wait::timeout;
    if (count == 2 && (fds[1].revents & POLLIN) && drain_resize_pipe()) {
      g_resize_pending = true;
      return input_wait::resize;
    }
    const struct pollfd& p = fds[0];
    if (p.revents == 0) continue;
    if (p.revents & POLLNVAL) return input_wait::eof;
    if (!(p.revents & POLLIN)) return input_wait::eof;  // hang-up or error, no data
    return input_wait::data;
  }
}

}  // namespace

input_wait read_input(int fd, int timeout_ms, std::string& into) {
  const int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    const input_wait w = wait_readable(fd, deadline);
    if (w != input_wait::data) return w;
    char buf[256];
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      into.append(buf, static_cast<size_t>(r));
      return input_wait::data;
    }
    if (r == 0) return input_wait::eof;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return input_wait::eof;
  }
}

}  // namespace pf
