// The direct screen: the controlling terminal written to and asked
// directly, past standard output (clear, cursor placement, raw bytes, the
// cursor query), standing in for the video BIOS.
#include "platform/screen.h"

#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/output.h"
#include "platform/terminal_state.h"
#include "platform/test_hooks.h"
#include "platform/tty.h"

namespace pf {

namespace {

void tty_send(std::string_view bytes) {
  out_flush();
  out_push();
  if (terminal.tty_sink) {
    terminal.tty_sink(bytes);
  } else if (tty_fd() >= 0) {
    device_write(tty_fd(), bytes);
  }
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

// Sends the cursor query and reads until its answer or the time is up;
// the position counted from 1. Everything else that came is typed input.
bool ask_cursor(int& row, int& col, int timeout_ms) {
  device_write(tty_fd(), "\x1b[6n");
  std::string got;
  bool found = false;
  const int64_t deadline = now_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    const int left = ms_until(deadline);
    input_wait w = left > 0 ? read_input(tty_fd(), left, got) : input_wait::timeout;
    if (take_cursor_report(got, row, col)) {
      found = true;
      break;
    }
    if (w != input_wait::data) break;
  }
  keys_typed_ahead(got);
  return found;
}

}  // namespace

bool have_tty() { return terminal.tty_sink || tty_fd() >= 0; }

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
  if (terminal.cursor_answer) return terminal.cursor_answer(row, col);
  if (tty_fd() < 0 || terminal.tty_silent) return false;
  if (::tcgetpgrp(tty_fd()) != ::getpgrp()) {
    terminal.tty_silent = true;
    return false;
  }
  out_flush();
  out_push();

  tty_raw_begin();
  int r1 = 0, c1 = 0;
  const bool found = ask_cursor(r1, c1, timeout_ms);
  tty_raw_end();
  if (!found) {
    terminal.tty_silent = true;
    return false;
  }
  row = r1 > 0 ? r1 - 1 : 0;
  col = c1 > 0 ? c1 - 1 : 0;
  return true;
}

void set_tty_sink(std::function<void(std::string_view)> sink) {
  terminal.tty_sink = std::move(sink);
}

void set_tty_cursor_answer(std::function<bool(int& row, int& col)> answer) {
  terminal.cursor_answer = std::move(answer);
}

}  // namespace pf
