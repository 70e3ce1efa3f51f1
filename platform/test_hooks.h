// What the tests ask of the platform layer that the programs never need:
// fakes for the devices and switches for what a run reads from its
// environment. Only the tests and the files that define these routines
// include this header.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/charset.h"
#include "platform/dos_date.h"

namespace pf {

// The reader's character set as use_locale_charset() would have found it
// (platform/output.h).
void set_reader_charset(charset cs);

// Keys fed from a function instead of the terminal: it gets the timeout
// and returns a code as key_read() does; an empty function restores the
// terminal. Such keys count as typed on a terminal (keys_from_terminal).
void set_key_source(std::function<int(int timeout_ms)> source);

// Standard error captured by a sink, as set_out_sink does for standard
// output (platform/output.h); an empty function restores the device.
void set_err_sink(std::function<void(std::string_view)> sink);

// The direct screen's bytes (clear, cursor placement) captured by a sink,
// and cursor queries answered by a function; empty restores the device.
// A tty sink counts as a terminal for have_tty().
void set_tty_sink(std::function<void(std::string_view)> sink);
void set_tty_cursor_answer(std::function<bool(int& row, int& col)> answer);

// How the folder lookup (platform/dirindex.h) keeps a folder's listing now.
enum class folder_kept { not_kept, watched, stamped };
folder_kept how_kept(const std::string& dir);

// Drops every kept listing and watch, as at the program's start; change
// watches armed before answer "changed" from then on. With `stamps_only`,
// no notifications are used from then on (every folder and file is kept
// by its stamp, as on a FUSE mount).
void reset_watches(bool stamps_only = false);
// The time a stamp takes to settle (two seconds unless set).
void set_settle_time_ns(int64_t ns);

// ---- what the test build of the programs sets at start-up -------------
// (tools/test_build_hook.cpp; the installed programs call none of these.)

// Reads "YYYY-MM-DD" (a year 1980-2099, a month 1-12, a day 1-31, nothing
// after it) into out; false, out untouched, for anything else.
bool parse_date(const char* text, dos_date& out);
// today() answers d from now on (platform/clock.h), until unfix_today().
void fix_today(const dos_date& d);
void unfix_today();

// The fault table (platform/sysio.h) writes one line to fd for each open
// and each call of the kinds it counts apart from close: the counts so
// far of the call's kinds and the path of its file. -1 stops the trace.
void trace_calls_to(int fd);
// At a normal end of the program, the call counts and whether the fault
// fired ("fired 0|1", then "KIND N" per kind) go to the file path (kept,
// not copied: a string of the environment). A killed program writes
// nothing. Only the first path given counts; empty or null: nothing.
void write_counts_at_exit(const char* path);

}  // namespace pf
