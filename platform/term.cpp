// The console: buffered standard output, the controlling terminal as the
// direct screen, raw keyboard mode and the key reader with its decoding of
// escape sequences and UTF-8 input.
#include "platform/term.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/clock.h"
#include "platform/sigout.h"

namespace pf {

namespace {

// How long the rest of an escape sequence or a UTF-8 character may take
// to arrive after its first byte.
constexpr int sequence_wait_ms = 50;
// Queued output beyond this is written out even before out_flush().
constexpr size_t out_limit = size_t{64} * 1024;

bool g_inited = false;
bool g_utf8 = false;
// The locale's character set is code page 437 itself: screen bytes go out
// as they are. Neither this nor UTF-8: bytes 128..255 become ASCII stand-ins.
bool g_cp437 = false;
std::string g_out;  // queued standard output, code page 437
bool g_gather = false;  // standard output is gathered (sigout.h)

std::function<void(std::string_view)> g_out_sink;
std::function<void(std::string_view)> g_err_sink;
std::function<void(std::string_view)> g_tty_sink;
std::function<bool(int&, int&)> g_cursor_answer;
std::function<int(int)> g_key_source;

int g_tty_fd = -1;  // the controlling terminal, or -1
// Set once the terminal failed to answer a cursor query: it is not asked
// again, so that a terminal that never answers costs one wait per run.
bool g_tty_silent = false;

// Plain output: the line being built (code page 437), the column where the
// next character lands, and how far an escape sequence has been read.
bool g_plain = false;
std::string g_line;
size_t g_line_col = 0;
enum class esc_state { none, after_esc, in_csi };
esc_state g_esc = esc_state::none;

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
// The terminal's erase character when it is DEL: the Backspace key of a
// terminal sends it, where the DOS keyboard gives 8. -1 when input is no
// terminal or its Backspace already sends 8.
int g_erase_char = -1;

// Keyboard state: bytes read but not yet decoded, decoded codes not yet
// delivered, and the end of input once seen.
std::string g_inbuf;
std::deque<int> g_keys;
bool g_eof = false;
bool g_source_is_terminal = true;

// Window size changes: the handler writes a byte into a pipe that the key
// wait polls beside standard input, so that a change arriving just before
// the wait is not missed. g_resize_pending: one was seen, not yet delivered.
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

// Writes all of `bytes` to fd: loops on short writes and EINTR, waits
// when the descriptor is non-blocking. Gives up on any other error.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t r = ::write(fd, bytes.data(), bytes.size());
    if (r > 0) {
      bytes.remove_prefix(static_cast<size_t>(r));
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return;
    } else {
      return;
    }
  }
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

// Bytes for standard output as the device gets them: gathered, or written.
void to_stdout(std::string_view bytes) {
  if (g_gather)
    gather_stdout(bytes);
  else
    write_all(1, bytes);
}

void tty_send(std::string_view bytes) {
  out_flush();
  out_push();
  if (g_tty_sink) {
    g_tty_sink(bytes);
  } else if (g_tty_fd >= 0) {
    write_all(g_tty_fd, bytes);
  }
}

// ---- plain output -------------------------------------------------------

// Appends the line being built to out, trailing blanks dropped, and starts
// a new one.
void finish_line(std::string& out) {
  size_t end = g_line.find_last_not_of(' ');
  out.append(g_line, 0, end == std::string::npos ? 0 : end + 1);
  out.push_back('\n');
  g_line.clear();
  g_line_col = 0;
}

// Runs bytes through the line being built; returns the lines they finish.
// An escape sequence is skipped whole: ESC and one byte, or ESC [ with its
// parameters up to the final byte.
std::string render_plain(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    if (g_esc == esc_state::after_esc) {
      g_esc = b == '[' ? esc_state::in_csi : esc_state::none;
      continue;
    }
    if (g_esc == esc_state::in_csi) {
      if (b >= 0x20 && b <= 0x3F) continue;  // parameters and intermediates
      g_esc = esc_state::none;
      if (b >= 0x40 && b <= 0x7E) continue;  // the final byte
    }
    switch (b) {
      case 0x1B:
        g_esc = esc_state::after_esc;
        break;
      case '\n':
        finish_line(out);
        break;
      case '\r':
        g_line_col = 0;
        break;
      case '\b':
        if (g_line_col > 0) --g_line_col;
        break;
      case '\t':
        g_line_col = (g_line_col / 8 + 1) * 8;
        break;
      default:
        if (b < 0x20 || b == 0x7F) break;  // bell and the other controls
        if (g_line.size() < g_line_col) g_line.resize(g_line_col, ' ');
        if (g_line_col < g_line.size())
          g_line[g_line_col] = ch;
        else
          g_line.push_back(ch);
        ++g_line_col;
        break;
    }
  }
  return out;
}

// Hands finished plain lines to the sink or the device.
void put_plain(const std::string& lines) {
  if (lines.empty()) return;
  if (g_out_sink)
    g_out_sink(lines);
  else
    to_stdout(device_bytes(lines));
}

// At exit: the last line, even when it was never ended, and whatever was
// gathered.
void finish_plain() {
  out_flush();
  if (g_plain && !g_line.empty()) {
    std::string out;
    finish_line(out);
    put_plain(out);
  }
  out_push();
}

// ---- key decoding ---------------------------------------------------------

// Length of the UTF-8 sequence that lead byte b starts; 0 when b cannot
// start one (a continuation byte or an invalid lead).
size_t utf8_length(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Decodes a complete UTF-8 sequence of length n at s; false when it is
// malformed (bad continuation, overlong form, surrogate, beyond U+10FFFF).
bool utf8_decode(const std::string& s, size_t n, uint32_t& cp) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  cp = n == 2 ? (b0 & 0x1Fu) : n == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  static const uint32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[n] || cp > 0x10FFFF) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return true;
}

// Moves decodable input from g_inbuf to g_keys. `final_` says no more
// bytes will come for an unfinished sequence, which is then given up:
// an unfinished escape sequence yields its ESC as 27 (the bytes after it
// are decoded anew), an unfinished UTF-8 character is dropped. Returns
// true when decoding stopped at an unfinished sequence.
bool decode_input(bool final_) {
  while (!g_inbuf.empty()) {
    const auto b = static_cast<uint8_t>(g_inbuf[0]);
    if (b == 0x1B) {
      size_t used = 0;
      uint8_t scan = 0;
      parse_result r = parse_key_sequence(g_inbuf, used, scan);
      if (r == parse_result::complete) {
        if (scan != 0) {  // scan 0: a sequence that stands for no key
          g_keys.push_back(0);
          g_keys.push_back(scan);
        }
        g_inbuf.erase(0, used);
        continue;
      }
      if (r == parse_result::partial && !final_) return true;
      g_keys.push_back(27);
      g_inbuf.erase(0, 1);
      continue;
    }
    if (g_utf8 && b >= 0x80) {
      const size_t n = utf8_length(b);
      if (n == 0) {  // stray continuation or invalid lead byte
        g_inbuf.erase(0, 1);
        continue;
      }
      // Stop early at a byte that cannot continue the sequence.
      size_t have = 1;
      while (have < n && have < g_inbuf.size() &&
             (static_cast<uint8_t>(g_inbuf[have]) & 0xC0) == 0x80)
        ++have;
      if (have < n && have == g_inbuf.size() && !final_) return true;
      uint32_t cp = 0;
      if (have == n && utf8_decode(g_inbuf, n, cp)) {
        int c = cp437_from_unicode(cp);
        if (c >= 0) g_keys.push_back(c);
        g_inbuf.erase(0, n);
      } else {
        g_inbuf.erase(0, have);
      }
      continue;
    }
    g_keys.push_back(b == g_erase_char ? 8 : b);
    g_inbuf.erase(0, 1);
  }
  return false;
}

enum class fill_result { data, timeout, eof, resize };

// Waits up to timeout_ms (< 0: no limit) for input on fd and appends what
// one read() gives to `into`. While window changes are watched, a wait on
// standard input also ends with `resize` when one came.
fill_result fill_from(int fd, int timeout_ms, std::string& into) {
  const int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - now_ms();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {g_resize_pipe[0], POLLIN, 0}};
    const nfds_t count = fd == 0 && g_resize_pipe[0] >= 0 ? 2 : 1;
    int n = ::poll(fds, count, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fill_result::eof;
    }
    if (n == 0) return fill_result::timeout;
    if (count == 2 && (fds[1].revents & POLLIN) && drain_resize_pipe()) {
      g_resize_pending = true;
      return fill_result::resize;
    }
    const struct pollfd& p = fds[0];
    if (p.revents == 0) continue;
    if (p.revents & POLLNVAL) return fill_result::eof;
    if (!(p.revents & POLLIN)) return fill_result::eof;  // hang-up or error, no data
    char buf[256];
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      into.append(buf, static_cast<size_t>(r));
      return fill_result::data;
    }
    if (r == 0) return fill_result::eof;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return fill_result::eof;
  }
}

// Reads standard input until a key code is queued, the time is up or the
// input ends.
int read_stdin_key(int timeout_ms) {
  const int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    bool unfinished = decode_input(false);
    if (!g_keys.empty()) break;
    if (g_resize_pending && !unfinished) {
      g_resize_pending = false;
      return key_resize;
    }
    if (unfinished) {
      // The rest of a sequence gets its short wait whatever the caller's
      // time limit, so that a lone ESC is told from a key's sequence.
      fill_result r = fill_from(0, sequence_wait_ms, g_inbuf);
      if (r == fill_result::resize) continue;  // delivered once the sequence is whole
      if (r == fill_result::eof) g_eof = true;
      if (r != fill_result::data) decode_input(true);
      if (g_eof) break;
      continue;
    }
    int wait = -1;  // with no time left, still take what is already there
    if (deadline >= 0) {
      int64_t left = deadline - now_ms();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    fill_result r = fill_from(0, wait, g_inbuf);
    if (r == fill_result::resize) continue;
    if (r == fill_result::timeout) return key_timeout;
    if (r == fill_result::eof) {
      g_eof = true;
      decode_input(true);
      break;
    }
  }
  if (g_keys.empty()) return key_eof;
  int c = g_keys.front();
  g_keys.pop_front();
  return c;
}

// Finds a cursor report ESC [ row ; col R in buf. On success removes it
// from buf and gives the position counted from 1.
bool take_cursor_report(std::string& buf, int& row, int& col) {
  for (size_t i = 0; i + 1 < buf.size(); ++i) {
    if (buf[i] != '\x1b' || buf[i + 1] != '[') continue;
    size_t j = i + 2;
    int v[2] = {0, 0};
    bool ok = true;
    for (int k = 0; k < 2 && ok; ++k) {
      size_t start = j;
      while (j < buf.size() && buf[j] >= '0' && buf[j] <= '9' && j - start < 5) {
        v[k] = v[k] * 10 + (buf[j] - '0');
        ++j;
      }
      if (j == start || j >= buf.size() || buf[j] != (k == 0 ? ';' : 'R'))
        ok = false;
      else
        ++j;
    }
    if (!ok) continue;
    row = v[0];
    col = v[1];
    buf.erase(i, j - i);
    return true;
  }
  return false;
}

}  // namespace

// ---- start-up -----------------------------------------------------------

void console_init() {
  if (g_inited) return;
  g_inited = true;

  // The character set comes from the user's locale; the program itself
  // keeps running in the "C" locale.
  const char* cur = ::setlocale(LC_CTYPE, nullptr);
  std::string saved = cur ? cur : "C";
  if (::setlocale(LC_CTYPE, "")) {
    const char* cs = ::nl_langinfo(CODESET);
    g_utf8 = cs && std::strcmp(cs, "UTF-8") == 0;
    g_cp437 = cs && is_cp437_charset(cs);
  }
  ::setlocale(LC_CTYPE, saved.c_str());

  g_tty_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  save_stdin_orig();
  save_tty_orig();

  // A closed output pipe must not kill the program: failed writes to the
  // screen are ignored.
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);

  std::atexit(term_restore);
  std::atexit(finish_plain);
}

bool utf8_mode() { return g_utf8; }
void set_utf8_mode(bool on) { g_utf8 = on; }
bool cp437_mode() { return g_cp437; }
void set_cp437_mode(bool on) { g_cp437 = on; }

bool is_cp437_charset(std::string_view name) {
  std::string n;
  for (char c : name)
    if (c != '-' && c != '_') n.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return n == "CP437" || n == "IBM437" || n == "437";
}

std::string device_bytes(std::string_view cp437) {
  if (g_utf8) return screen_bytes(cp437, true);
  if (g_cp437) return std::string(cp437);
  return plain_bytes(cp437, false);
}

// ---- standard output ----------------------------------------------------

void out_write(std::string_view bytes) {
  g_out.append(bytes);
  if (g_out.size() >= out_limit) out_flush();
}

void out_flush() {
  if (g_out.empty()) return;
  std::string pending;
  pending.swap(g_out);
  if (g_plain) {
    put_plain(render_plain(pending));
  } else if (g_out_sink) {
    g_out_sink(pending);
  } else {
    to_stdout(device_bytes(pending));
  }
}

void gather_output(bool on) {
  if (!on) out_push();
  g_gather = on && ::isatty(1) != 1;
  // What is gathered goes out at exit even without console_init().
  static bool hooked = false;
  if (g_gather && !hooked) hooked = std::atexit([] { out_push(); }) == 0;
}

void out_push() {
  if (g_gather) write_gathered_stdout();
}

void err_write(std::string_view bytes) {
  out_flush();
  out_push();
  if (g_err_sink) {
    g_err_sink(bytes);
  } else {
    write_all(2, device_bytes(bytes));
  }
}

bool stdout_is_terminal() { return ::isatty(1) == 1; }

void set_plain_output(bool on) {
  if (on == g_plain) return;
  out_flush();
  if (g_plain) out_end_line();
  g_plain = on;
  g_line.clear();
  g_line_col = 0;
  g_esc = esc_state::none;
}

bool plain_output() { return g_plain; }

void out_end_line() {
  if (!g_plain) return;
  out_flush();
  if (g_line.find_first_not_of(' ') == std::string::npos) {
    g_line.clear();
    g_line_col = 0;
    return;
  }
  std::string out;
  finish_line(out);
  put_plain(out);
}

void set_out_sink(std::function<void(std::string_view)> sink) {
  out_flush();
  out_push();
  g_out_sink = std::move(sink);
}

void set_err_sink(std::function<void(std::string_view)> sink) { g_err_sink = std::move(sink); }

// ---- the direct screen ----------------------------------------------------

bool have_tty() { return g_tty_sink || g_tty_fd >= 0; }

void tty_clear() { tty_send("\x1b[2J\x1b[H"); }

void tty_write(std::string_view bytes) { tty_send(bytes); }

void tty_goto(int row, int col) {
  if (row < 0) row = 0;
  if (col < 0) col = 0;
  tty_send("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H");
}

// Asks the terminal for the cursor position. The terminal is raw for the
// wait so that its answer arrives without a line end and is not echoed;
// keys typed meanwhile stay in the keyboard's input. A program in the
// background of its terminal does not ask: changing the terminal's modes
// from there would stop it until it is brought to the foreground.
bool tty_cursor(int& row, int& col, int timeout_ms) {
  if (g_cursor_answer) return g_cursor_answer(row, col);
  if (g_tty_fd < 0 || g_tty_silent) return false;
  if (::tcgetpgrp(g_tty_fd) != ::getpgrp()) {
    g_tty_silent = true;
    return false;
  }
  out_flush();
  out_push();

  save_tty_orig();
  struct termios before;
  const bool have_before = ::tcgetattr(g_tty_fd, &before) == 0;
  if (have_before) {
    struct termios raw = before;
    make_raw(raw);
    g_tty_changed = 1;
    ::tcsetattr(g_tty_fd, TCSANOW, &raw);
  }

  write_all(g_tty_fd, "\x1b[6n");
  std::string got;
  bool found = false;
  int r1 = 0, c1 = 0;
  const int64_t deadline = now_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int64_t left = deadline - now_ms();
    fill_result fr =
        left > 0 ? fill_from(g_tty_fd, static_cast<int>(left), got) : fill_result::timeout;
    if (take_cursor_report(got, r1, c1)) {
      found = true;
      break;
    }
    if (fr != fill_result::data) break;
  }
  g_inbuf += got;  // everything else that came is typed input

  if (have_before) {
    ::tcsetattr(g_tty_fd, TCSANOW, &before);
    g_tty_changed = 0;
  }
  if (!found) {
    g_tty_silent = true;
    return false;
  }
  row = r1 > 0 ? r1 - 1 : 0;
  col = c1 > 0 ? c1 - 1 : 0;
  return true;
}

void set_tty_sink(std::function<void(std::string_view)> sink) { g_tty_sink = std::move(sink); }

void set_tty_cursor_answer(std::function<bool(int& row, int& col)> answer) {
  g_cursor_answer = std::move(answer);
}

// ---- the keyboard -------------------------------------------------------

int key_read(int timeout_ms) {
  // Whatever the reader is to answer is out before the program waits.
  out_push();
  if (g_key_source) return g_key_source(timeout_ms);
  if (g_keys.empty() && g_eof) decode_input(true);  // bytes kept by tty_cursor
  if (!g_keys.empty()) {
    int c = g_keys.front();
    g_keys.pop_front();
    return c;
  }
  if (g_eof) return key_eof;
  raw_begin();
  int c = read_stdin_key(timeout_ms);
  raw_end();
  return c;
}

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

void set_key_source(std::function<int(int timeout_ms)> source) { g_key_source = std::move(source); }

bool keys_from_terminal() { return g_key_source ? g_source_is_terminal : ::isatty(0) == 1; }

void set_keys_from_terminal(bool on) { g_source_is_terminal = on; }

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

}  // namespace pf
