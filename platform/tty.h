// The terminal: console start-up, the controlling terminal's descriptor,
// raw keyboard mode and its restoring, input waits and the watch on the
// window's size.
#pragma once
#include <string>

namespace pf {

// Reads the locale (UTF-8 or not), opens the controlling terminal if there
// is one and arranges for the terminal to be restored at every exit.
// Safe to call more than once.
void console_init();

// The controlling terminal opened by console_init(), or -1.
int tty_fd();

// Raw keyboard mode (no echo, no line editing, no signals from keys).
// Nests; the terminal is restored when the count drops to 0, at exit and
// on a fatal signal.
void raw_begin();
void raw_end();
// Restores the terminal now. Async-signal-safe.
void term_restore();

// Raw mode on the controlling terminal for a short exchange (the cursor
// query), from the settings it has now; tty_raw_end() puts them back.
// Nothing happens when the settings cannot be read.
void tty_raw_begin();
void tty_raw_end();

// The byte the terminal's Backspace key sends when it is DEL, which the
// DOS keyboard gives as 8; -1 when input is no terminal or its Backspace
// already sends 8.
int erase_byte();

// With on, a change of the terminal's window size (SIGWINCH) makes a
// key_read() that waits, or the next one, return key_resize once, so that
// a screen can be drawn anew. Off at start.
void watch_resize(bool on);
// True, once, when a change of the window's size was seen and not yet
// taken.
bool take_resize();

enum class input_wait { data, timeout, eof, resize };
// Waits up to timeout_ms (< 0: no limit) for input on fd and appends what
// one read() gives to `into`. While window changes are watched, a wait on
// standard input also ends with `resize` when one came (and take_resize()
// then says so).
input_wait read_input(int fd, int timeout_ms, std::string& into);

}  // namespace pf
