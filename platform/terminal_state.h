// What the terminal's routines keep from one call to the next, in one
// object: the settings to put back and the watch on the window's size
// (tty.cpp), the keys read and not yet taken (keyboard.cpp), and what the
// direct screen learnt of the terminal (screen.cpp). Only those three files
// include this header; everyone else goes through tty.h, keyboard.h and
// screen.h.
#pragma once
#include <signal.h>
#include <termios.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace pf {

struct terminal_state {
  // ---- start-up, modes and the window's size (tty.cpp) --------------------
  bool inited = false;
  int tty_fd = -1;  // the controlling terminal, or -1
  // The terminal settings found before the program changed anything, for
  // standard input and for the controlling terminal. Read by term_restore(),
  // which may run in a signal handler: plain flags, set before the change.
  struct termios orig_stdin {};
  struct termios orig_tty {};
  volatile sig_atomic_t have_orig_stdin = 0;
  volatile sig_atomic_t have_orig_tty = 0;
  volatile sig_atomic_t stdin_changed = 0;
  volatile sig_atomic_t tty_changed = 0;
  int raw_depth = 0;
  // The terminal's erase character when it is DEL (erase_byte()).
  int erase_char = -1;
  // The controlling terminal's settings before tty_raw_begin(), while raw.
  struct termios tty_before {};
  bool have_tty_before = false;
  // Window size changes: the handler writes a byte into a pipe that the key
  // wait polls beside standard input, so that a change arriving just before
  // the wait is not missed. resize_pending: one was seen, not yet taken.
  int resize_pipe[2] = {-1, -1};
  bool resize_pending = false;

  // ---- the keyboard (keyboard.cpp) ------------------------------------------
  // Keys from a function instead of standard input (the tests).
  std::function<int(int)> key_source;
  // Bytes read but not yet decoded, decoded codes not yet delivered, and
  // the end of input once seen.
  std::string inbuf;
  std::deque<int> keys;
  bool eof = false;

  // ---- the direct screen (screen.cpp) -----------------------------------------
  // The tests' stand-ins for the terminal device and its cursor answer.
  std::function<void(std::string_view)> tty_sink;
  std::function<bool(int&, int&)> cursor_answer;
  // Set once the terminal failed to answer a cursor query: it is not asked
  // again, so that a terminal that never answers costs one wait per run.
  bool tty_silent = false;
};

// Defined in tty.cpp.
extern terminal_state terminal;

}  // namespace pf
