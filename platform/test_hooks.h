// What the tests ask of the platform layer that the programs never need:
// fakes for the devices and switches for what a run reads from its
// environment. Only the tests and the files that define these routines
// include this header.
#pragma once
#include <functional>
#include <string_view>

namespace pf {

// The character set as the locale probe would have found it
// (platform/charset.h).
void set_utf8_mode(bool on);
void set_cp437_mode(bool on);

// Keys fed from a function instead of the terminal: it gets the timeout
// and returns a code as key_read() does; an empty function restores the
// terminal. keys_from_terminal() then answers what set_keys_from_terminal
// said (true at start).
void set_key_source(std::function<int(int timeout_ms)> source);
void set_keys_from_terminal(bool on);

// Standard error captured by a sink, as set_out_sink does for standard
// output (platform/output.h); an empty function restores the device.
void set_err_sink(std::function<void(std::string_view)> sink);

// The direct screen's bytes (clear, cursor placement) captured by a sink,
// and cursor queries answered by a function; empty restores the device.
// A tty sink counts as a terminal for have_tty().
void set_tty_sink(std::function<void(std::string_view)> sink);
void set_tty_cursor_answer(std::function<bool(int& row, int& col)> answer);

// Reads the drive letters' folders from the environment again at the next
// call (platform/drive.h).
void reload_drive_folders();

}  // namespace pf
