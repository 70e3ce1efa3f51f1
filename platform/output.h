// Standard output and standard error: the output queue and its flush, the
// gathering of output for a reader that is no terminal, plain output, the
// reader's character set they are converted to, and the sink that captures
// standard output.
#pragma once
#include <functional>
#include <string_view>

namespace pf {

// ---- the reader's character set ------------------------------------------
// What standard output and standard error get code-page-437 bytes 128..255
// in (charset.h), and what typed input is read in: ASCII stand-ins until
// use_locale_charset().

// Reads the user's locale (locale_charset) into the reader's character
// set; console_init() calls it.
void use_locale_charset();
// True when the reader's character set is UTF-8: code-page-437 bytes
// 128..255 are then shown as their Unicode characters, and typed UTF-8
// characters are taken as their code-page-437 byte.
bool utf8_mode();

// ---- standard output and standard error -------------------------------------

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
// Plain output: ends the line being built when it holds anything, as a
// cursor placement does on a screen. Does nothing otherwise.
void out_end_line();
// At exit: flushes the queue, ends an unfinished plain line and writes
// what was gathered.
void out_finish();

// Standard output captured by a sink (a quiet run's screen, the tests); an
// empty function restores the real device. The sink receives the raw
// code-page-437 bytes (with plain output: the finished lines, still in
// code page 437).
void set_out_sink(std::function<void(std::string_view)> sink);

// Writes all of bytes to the output device fd (standard output, standard
// error, the terminal) with write_all (fdio.h), straight to the system,
// past the fault seam. What the device does not take is dropped: a screen
// write that fails has no one to tell.
void device_write(int fd, std::string_view bytes);

}  // namespace pf
