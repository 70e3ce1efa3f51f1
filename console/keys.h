// Keyboard input: the key read of each program, line input, the one-key
// choice, and the page: the pause and the line break that brings it on.
// Written through the color-code layer (color.h), which needs nothing of
// this.
#pragma once
#include <string>
#include <string_view>

namespace orph {

// Nightly: one key, zero bytes dropped (a two-code key gives its scan
// code), t_slice() after each key. Gives up after timeout_ms (< 0: never)
// and at the end of input, returning 0 then.
unsigned char get_key(int timeout_ms = -1);

// Setup: one key code, zero bytes returned as they come; every key the
// setup program reads comes through here. Ctrl+C (3) and the end of input
// end the program as the system's break does: no save, terminal restored,
// terminal_farewell written. A change of the window's size while it waits
// runs the redraw of the onek() waiting, if any, and the wait goes on.
unsigned char getkey();

// What the setup program writes last however it ends: colours reset, and
// the cursor to the start of a fresh line.
constexpr const char* terminal_farewell = "\x1b[0m\r\n";

// Where the keys of a script stand (script_answer): the line being read,
// the answers begun, the line the last one began on (0 while a line entry
// has read none of its keys yet), and whether that one is a line entry
// not yet ended.
struct script_place {
  int line = 1;
  int answers = 0;
  int answer_line = 0;
  bool in_entry = false;
};

// What the key routines keep from one call to the next, in one object
// (key_in). The setup program sets the first two at start; the rest is the
// routines' own.
struct key_layer {
  // The name the setup program's break gives on standard error when the
  // keys of a script (no terminal) end before the run did, with where they
  // ended ("KIDSETUP: the keys ended inside answer 4 (line 4 of the keys),
  // before its Enter; nothing was saved"). Empty: nothing is said.
  std::string_view keys_ended_program;
  // Called, when set, after that line: the program adds what it changed on
  // disk before the keys ended (for a script's log).
  void (*keys_ended_also)() = nullptr;

  script_place place;
  // Set when a menu choice came from a script (keys that are no terminal):
  // the line end that follows it on its line is dropped, so that a script
  // may give one answer per line ("S\nNew Name\nQ\n").
  bool drop_line_end = false;
  // Set when the last key of a script was a CR: an LF right after it is
  // the rest of a CR LF line end.
  bool after_cr = false;
  // What getkey calls when the window changes size while it waits (the
  // menu's choice draws itself anew); null: the change goes unnoticed.
  void (*on_window_resized)() = nullptr;
};
extern key_layer key_in;

// Where the keys of a script stand, for a message that names an answer:
// "answer 3 (line 2 of the keys)", the answer begun last (each menu choice
// and each line entry is one, counted from 1) and the line of the script
// it began on (lines end with CR LF, LF or CR). Empty before the first.
std::string script_answer();

// Ends the setup program at once as its break does: nothing saved,
// terminal restored, terminal_farewell written; with the given status.
[[noreturn]] void end_unsaved(int status);

char upcase(char ch);

// Line input into s (which starts empty): at most maxlen characters; lc 0
// upper-cases letters; crend other than 0 ends with nl(). A cursor or
// function key (zero byte and scan code) is consumed whole and types nothing.
//
// From a script (keys that are no terminal, pf::keys_from_terminal) a
// line end (CR LF, LF or CR) ends an entry as Enter does.
void input1(std::string& s, int maxlen, int lc, int crend);

// How a line entry ended: Enter after the entry was edited (a character
// typed, Backspace or Ctrl+X pressed), Enter on an entry left untouched,
// or Escape.
enum class entry_end { entered, untouched, escaped };
// input1 that tells how the entry ended; with escape_ends a lone Escape
// ends it (s empty), else Escape is ignored as in input1.
entry_end line_entry(std::string& s, int maxlen, int lc, int crend, bool escape_ends);
void input(std::string& s, int len);
void inputl(std::string& s, int len);

// Waits for an upper-cased key that is in keys; echoes it, nl(), returns it.
// A cursor or function key is consumed whole and chooses nothing. When the
// window changes size meanwhile (pf::watch_resize), on_resize is called
// and the wait goes on. From a script, a line end (CR LF, LF or CR) right
// after the chosen key is dropped, so that each answer may stand on a line
// of its own.
char onek(std::string_view keys, void (*on_resize)() = nullptr);

// The page pause "<MoRE>". In the nightly program it waits at most ten
// seconds, so that a night on an unwatched terminal never stops; in the
// setup program it does not wait for keys that come from a script.
void pausescr();

constexpr int nightly_pause_ms = 10000;

// The line break of color-coded text (CR LF). In the nightly program it
// counts the screen's lines and, when the 24th is reached, runs the page
// pause and starts the count again.
void nl();
// s as outstr writes it (color.h), then nl().
void pl(std::string_view s);

}  // namespace orph
