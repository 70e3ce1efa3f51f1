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

#include "platform/clock.h"
#include "platform/output.h"
#include "platform/terminal_state.h"

namespace pf {

terminal_state terminal;

namespace {

void on_winch(int) {
  const int saved = errno;
  const char b = 1;
  if (terminal.resize_pipe[1] >= 0) (void)!::write(terminal.resize_pipe[1], &b, 1);
  errno = saved;
}

// Empties the resize pipe; true when it held anything.
bool drain_resize_pipe() {
  if (terminal.resize_pipe[0] < 0) return false;
  bool any = false;
  char buf[64];
  while (::read(terminal.resize_pipe[0], buf, sizeof buf) > 0) any = true;
  return any;
}

void make_raw(struct termios& t) {
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

bool save_stdin_orig() {
  if (terminal.have_orig_stdin) return true;
  if (!::isatty(0) || ::tcgetattr(0, &terminal.orig_stdin) != 0) return false;
  terminal.have_orig_stdin = 1;
  if (terminal.orig_stdin.c_cc[VERASE] == 0x7F) terminal.erase_char = 0x7F;
  return true;
}

bool save_tty_orig() {
  if (terminal.have_orig_tty) return true;
  if (terminal.tty_fd < 0 || ::tcgetattr(terminal.tty_fd, &terminal.orig_tty) != 0) return false;
  terminal.have_orig_tty = 1;
  return true;
}

// The controlling terminal, opened as the direct screen, and the settings
// of both it and standard input as they were found.
void open_controlling_terminal() {
  terminal.tty_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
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
  if (terminal.inited) return;
  terminal.inited = true;
  // The character set comes from the user's locale; the program itself
  // keeps running in the "C" locale.
  use_locale_charset();
  open_controlling_terminal();
  ignore_sigpipe();
  std::atexit(term_restore);
  std::atexit(out_finish);
}

int tty_fd() { return terminal.tty_fd; }

// ---- terminal modes ---------------------------------------------------------

void raw_begin() {
  if (terminal.raw_depth++ > 0) return;
  if (!save_stdin_orig()) return;
  struct termios raw = terminal.orig_stdin;
  make_raw(raw);
  terminal.stdin_changed = 1;
  ::tcsetattr(0, TCSANOW, &raw);
}

void raw_end() {
  if (terminal.raw_depth == 0) return;
  if (--terminal.raw_depth > 0) return;
  if (terminal.stdin_changed && terminal.have_orig_stdin) {
    ::tcsetattr(0, TCSANOW, &terminal.orig_stdin);
    terminal.stdin_changed = 0;
  }
}

// Only settings this program changed are put back, so that a program that
// never touched the terminal does not reset it (nor get stopped for
// writing to it from the background).
void term_restore() {
  if (terminal.stdin_changed && terminal.have_orig_stdin) ::tcsetattr(0, TCSANOW, &terminal.orig_stdin);
  if (terminal.tty_changed && terminal.have_orig_tty) ::tcsetattr(terminal.tty_fd, TCSANOW, &terminal.orig_tty);
}

void tty_raw_begin() {
  save_tty_orig();
  terminal.have_tty_before = ::tcgetattr(terminal.tty_fd, &terminal.tty_before) == 0;
  if (terminal.have_tty_before) {
    struct termios raw = terminal.tty_before;
    make_raw(raw);
    terminal.tty_changed = 1;
    ::tcsetattr(terminal.tty_fd, TCSANOW, &raw);
  }
}

void tty_raw_end() {
  if (terminal.have_tty_before) {
    ::tcsetattr(terminal.tty_fd, TCSANOW, &terminal.tty_before);
    terminal.tty_changed = 0;
    terminal.have_tty_before = false;
  }
}

int erase_byte() { return terminal.erase_char; }

// ---- the window's size ------------------------------------------------------

void watch_resize(bool on) {
  if (on && terminal.resize_pipe[0] < 0) {
    if (::pipe2(terminal.resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      terminal.resize_pipe[0] = terminal.resize_pipe[1] = -1;
      return;
    }
  }
  if (terminal.resize_pipe[0] < 0) return;
  struct sigaction sa{};
  sa.sa_handler = on ? on_winch : SIG_DFL;
  sa.sa_flags = SA_RESTART;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGWINCH, &sa, nullptr);
  if (!on) {
    drain_resize_pipe();
    terminal.resize_pending = false;
  }
}

bool take_resize() {
  const bool was = terminal.resize_pending;
  terminal.resize_pending = false;
  return was;
}

// ---- input waits ------------------------------------------------------------

namespace {

// Waits until fd has input (data), until deadline (timeout), or until a
// change of the window's size comes (resize; only while waiting on
// standard input). eof: fd was closed, hung up or failed with no data.
input_wait wait_readable(int fd, int64_t deadline) {
  for (;;) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {terminal.resize_pipe[0], POLLIN, 0}};
    const nfds_t count = fd == 0 && terminal.resize_pipe[0] >= 0 ? 2 : 1;
    int n = ::poll(fds, count, ms_until(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return input_wait::eof;
    }
    if (n == 0) return input_wait::timeout;
    if (count == 2 && (fds[1].revents & POLLIN) && drain_resize_pipe()) {
      terminal.resize_pending = true;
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
