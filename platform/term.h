// The console: standard output, the direct screen (the controlling
// terminal, standing in for the video BIOS) and the keyboard.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pf {

// ---- start-up -----------------------------------------------------------

// Reads the locale (UTF-8 or not), opens the controlling terminal if there
// is one and arranges for the terminal to be restored at every exit.
// Safe to call more than once.
void console_init();

// True when the locale's character set is UTF-8: code-page-437 bytes
// 128..255 are then shown as their Unicode characters, and typed UTF-8
// characters are taken as their code-page-437 byte.
bool utf8_mode();
void set_utf8_mode(bool on);  // for tests
// True when the locale's character set is code page 437 itself (CP437,
// IBM437): bytes 128..255 then reach the screen as they are. A locale that
// is neither UTF-8 nor code page 437 gets ASCII stand-ins for them (a box
// corner as "+"), so that no byte above 127 reaches a terminal that would
// show it as something else.
bool cp437_mode();
void set_cp437_mode(bool on);  // for tests
// Pure: whether a character set name (nl_langinfo's CODESET) is code page 437.
bool is_cp437_charset(std::string_view name);
// Code-page-437 bytes as the output devices get them in the current
// character set: UTF-8, code page 437 unchanged, or ASCII stand-ins.
std::string device_bytes(std::string_view cp437);

// ---- standard output ----------------------------------------------------

// Queues bytes for standard output. Nothing is written until out_flush().
void out_write(std::string_view bytes);
// Writes everything queued with one system call (or as few as it takes);
// gathers it instead while gather_output() is on.
void out_flush();
// Writes bytes to standard error at once, unbuffered (after out_flush()
// and out_push()), so that both outputs keep their order where they meet.
void err_write(std::string_view bytes);

// Standard output that is no terminal (a file, a pipe, /dev/null) may be
// gathered: with on, and when standard output is no terminal now, what
// out_flush() writes is gathered in a buffer of 8 KiB instead (see
// sigout.h), written when it fills and by out_push(), which runs before
// standard error or the terminal is written, before input is read, before
// a wait (sleep_ms), at exit and on the fatal-signal path. A terminal gets
// every flush at once as before. Off at start; off writes what was gathered.
void gather_output(bool on);
// Writes what out_flush() gathered, at once.
void out_push();

// True when standard output is a terminal.
bool stdout_is_terminal();

// Plain output, for a reader that is no terminal (a file, a pipe, a cron
// mail): standard output then gets the text as a screen would show it,
// line by line. Carriage returns, backspaces and tabs act on the line
// being built; other control characters and escape sequences are left
// out; a line goes out when it ends, with "\n" alone and without its
// trailing blanks; bytes 128..255 become UTF-8 in UTF-8 mode and ASCII
// stand-ins otherwise. An unfinished line goes out at exit. Off at start.
void set_plain_output(bool on);
bool plain_output();
// Plain output: ends the line being built when it holds anything, as a
// cursor placement does on a screen. Does nothing otherwise.
void out_end_line();

// Tests capture output by installing sinks; an empty function restores the
// real device. The sinks receive the raw code-page-437 bytes (with plain
// output: the finished lines, still in code page 437).
void set_out_sink(std::function<void(std::string_view)> sink);
void set_err_sink(std::function<void(std::string_view)> sink);

// ---- the direct screen (controlling terminal) -----------------------------

// True when a controlling terminal is open (or a tty sink is installed).
bool have_tty();
// Blanks the screen and homes the cursor; dropped with no terminal.
void tty_clear();
// Places the cursor, row and column counted from 0; dropped with no terminal.
void tty_goto(int row, int col);
// Writes bytes straight to the terminal device (after out_flush());
// dropped with no terminal.
void tty_write(std::string_view bytes);
// Asks the terminal where the cursor is (rows and columns from 0). False
// when there is no terminal, when the program is not in the terminal's
// foreground, or when the terminal did not answer within timeout_ms. A
// terminal that failed to answer once is not asked again during the run,
// so a silent terminal costs one timeout at most.
bool tty_cursor(int& row, int& col, int timeout_ms = 300);
// Tests capture the direct-screen bytes (clear, cursor placement) with a
// sink and answer cursor queries with a function; empty restores the device.
void set_tty_sink(std::function<void(std::string_view)> sink);
void set_tty_cursor_answer(std::function<bool(int& row, int& col)> answer);

// ---- the keyboard -------------------------------------------------------

constexpr int key_timeout = -1;  // no key within the time given
constexpr int key_eof = -2;      // no terminal, or the end of input
constexpr int key_resize = -3;   // the terminal's window changed size (watch_resize)

// Reads one key code 0..255. Keys with no character of their own arrive as
// two codes, 0 and then the DOS scan code. timeout_ms < 0 waits without
// limit. Returns key_timeout or key_eof when there is no key.
int key_read(int timeout_ms);

// Raw keyboard mode (no echo, no line editing, no signals from keys).
// Nests; the terminal is restored when the count drops to 0, at exit and
// on a fatal signal.
void raw_begin();
void raw_end();
// Restores the terminal now. Async-signal-safe.
void term_restore();

// Tests feed keys from a function instead of the terminal: it gets the
// timeout and returns a code as key_read() does.
void set_key_source(std::function<int(int timeout_ms)> source);

// True when keys come from a terminal, where a person types them: false
// for a pipe or a file of keys (a script). Then nothing waits to be read
// by a person (samples typed out, pauses) and LF counts as Enter. With a
// key source installed, what set_keys_from_terminal() said (true at start).
bool keys_from_terminal();
void set_keys_from_terminal(bool on);  // for tests with a key source

// With on, a change of the terminal's window size (SIGWINCH) makes a
// key_read() that waits, or the next one, return key_resize once, so that
// a screen can be drawn anew. Off at start.
void watch_resize(bool on);

// ---- pure key-sequence decoding (unit-tested) --------------------------

enum class parse_result { complete, not_key, partial };

// Looks at the start of buf, which begins with ESC. complete: a whole
// sequence of `used` bytes that stands for the DOS scan code `scan`, or
// for no key at all when scan is 0 (one the key table does not map: it is
// consumed and delivers nothing). partial: buf ends inside a sequence.
// not_key: ESC starts no sequence (a lone Escape).
parse_result parse_key_sequence(std::string_view buf, size_t& used, uint8_t& scan);

// Code-page-437 byte for a Unicode code point; -1 when it has none.
int cp437_from_unicode(uint32_t cp);
// Unicode code point of a code-page-437 byte 128..255.
uint32_t cp437_to_unicode(uint8_t b);
// The bytes as the screen should get them: in UTF-8 mode, bytes 128..255
// become their UTF-8 sequences; otherwise unchanged.
std::string screen_bytes(std::string_view cp437, bool utf8);
// ASCII stand-in of a code-page-437 byte 128..255 ("+" for a box corner,
// "e" for an e with accent, "1/2" for the half sign); empty for a byte
// below 128, which is ASCII itself.
std::string_view cp437_ascii(uint8_t b);
// Plain text in the reader's character set: bytes 128..255 as UTF-8 in
// UTF-8 mode, else as their ASCII stand-ins.
std::string plain_bytes(std::string_view cp437, bool utf8);

}  // namespace pf
