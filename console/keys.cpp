#include "console/keys.h"

#include <algorithm>
#include <cstdint>

#include "console/color.h"
#include "console/envdetect.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/output.h"
#include "platform/sys.h"
#include "platform/tty.h"

namespace orph {

constinit key_layer key_in;

namespace {

constexpr int key_ctrl_c = 3;
constexpr int break_status = 130;  // as a shell reports an end by Ctrl+C

// Holds the keyboard in raw mode for the life of a key routine (nests, so
// a program that holds raw mode for its whole run sees no change).
struct raw_keys : scope_guard {
  raw_keys() { pf::raw_begin(); }
  ~raw_keys() { pf::raw_end(); }
};

// How long the scan code of a two-code key may take after its zero byte.
constexpr int scan_wait_ms = 50;

// The setup program's break: Ctrl+C or the end of input ends the run at
// once, nothing saved, terminal restored, colours reset and the cursor at
// the start of a fresh line for the shell.
int break_checked(int k) {
  if (k == key_ctrl_c || k == pf::key_eof || k == pf::key_timeout) {
    // A script whose keys ran out before Q is told so, and where: nothing
    // was saved.
    if (k != key_ctrl_c && !pf::keys_from_terminal() && !key_in.keys_ended_program.empty()) {
      if (key_in.place.answer_line == 0) key_in.place.answer_line = key_in.place.line;
      std::string where = "before Q";
      if (key_in.place.in_entry)
        where = "inside " + script_answer() + ", before its Enter";
      else if (key_in.place.answers > 0)
        where += ", after " + script_answer();
      pf::err_write(std::string(key_in.keys_ended_program) + ": the keys ended " + where +
                    "; nothing was saved\n");
      if (key_in.keys_ended_also != nullptr) key_in.keys_ended_also();
    }
    end_unsaved(break_status);
  }
  return k;
}

// What the setup program's key readers give for a change of the window's
// size (the menu draws itself anew; the others ignore it).
constexpr int resized = -3;

constexpr int key_cr = '\r';
constexpr int key_lf = '\n';

// A key code from a script as the setup program takes it: the line ends
// of DOS (CR LF), Linux (LF) and old Mac files (CR) each give one CR, the
// Enter of a terminal; the one right after a menu choice is dropped.
// Counts the lines and notes the line an answer begins on. no_line_key:
// the key is dropped.
constexpr int no_line_key = -4;
int script_key(int k) {
  const bool rest_of_crlf = k == key_lf && key_in.after_cr;
  key_in.after_cr = k == key_cr;
  if (rest_of_crlf) return no_line_key;
  if (k == key_lf) k = key_cr;
  const bool dropped = key_in.drop_line_end && k == key_cr;
  key_in.drop_line_end = false;
  if (!dropped && key_in.place.answer_line == 0) key_in.place.answer_line = key_in.place.line;
  if (k == key_cr) ++key_in.place.line;
  return dropped ? no_line_key : k;
}

// The setup program's next key code, or resized; Ctrl+C and the end of
// input end the program (break_checked).
int next_key() {
  pf::out_flush();
  const bool script = !pf::keys_from_terminal();
  for (;;) {
    int k = pf::key_read(-1);
    if (k == pf::key_resize) return resized;
    if (script && k >= 0) k = script_key(k);
    if (k == no_line_key) continue;
    break_checked(k);
    return k;
  }
}

// Sets on_window_resized for the life of a key routine.
struct resize_action : scope_guard {
  void (*const saved)();
  explicit resize_action(void (*action)()) : saved(key_in.on_window_resized) {
    key_in.on_window_resized = action;
  }
  ~resize_action() { key_in.on_window_resized = saved; }
};

// The setup program's next key as its line entry, menu and pause take it:
// a two-code key (the zero byte and its scan code) is read whole and gives
// no_key, so that no cursor or function key types its scan code or picks a
// menu choice. A zero byte with no scan code behind it is dropped alone.
constexpr int no_key = -1;
int whole_key();

// Enter, or Ctrl+N; the line ends of a script arrive as Enter (script_key).
bool is_enter(int k) { return k == key_cr || k == 14; }

// A script's answer begins: a menu choice (its key read already) or a line
// entry (its line noted at its first key).
void begin_answer(bool entry) {
  if (pf::keys_from_terminal()) return;
  ++key_in.place.answers;
  key_in.place.in_entry = entry;
  key_in.place.answer_line = entry ? 0 : key_in.place.line;
}

// Typed characters are echoed straight to standard output, past the
// color-code writer, so a typed backtick shows as a backtick.
void echo(std::string_view bytes) {
  pf::out_write(bytes);
  pf::out_flush();
}

}  // namespace

std::string script_answer() {
  if (key_in.place.answers == 0) return std::string();
  return "answer " + std::to_string(key_in.place.answers) + " (line " +
         std::to_string(key_in.place.answer_line) + " of the keys)";
}

void end_unsaved(int status) {
  pf::out_write(terminal_farewell);
  colours_restored();
  pf::exit_program(status);
}

// Reads one key for the nightly program: zero bytes are dropped (a two-code
// key gives its scan code) and the time slice is given up after each key.
// With timeout_ms >= 0 the whole read, zero bytes included, keeps to one
// deadline; no key by then, or the end of input, gives 0.
unsigned char get_key(int timeout_ms) {
  raw_keys raw;
  pf::out_flush();
  const int64_t deadline = timeout_ms < 0 ? 0 : pf::now_ms() + timeout_ms;
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) wait = static_cast<int>(std::max<int64_t>(0, deadline - pf::now_ms()));
    int k = pf::key_read(wait);
    if (k == pf::key_timeout || k == pf::key_eof) return 0;
    t_slice();
    if (k != 0) return static_cast<unsigned char>(k);
  }
}

unsigned char getkey() {
  raw_keys raw;
  for (;;) {
    const int k = next_key();
    if (k != resized) return static_cast<unsigned char>(k);
    if (key_in.on_window_resized != nullptr) key_in.on_window_resized();
  }
}

namespace {

int whole_key() {
  const int k = getkey();
  if (k != 0) return k;
  if (pf::key_read(scan_wait_ms) == pf::key_eof) break_checked(pf::key_eof);
  return no_key;
}

}  // namespace

// Upper-cases a..z only; as a signed char no byte 128..255 qualifies.
char upcase(char ch) {
  if (ch >= 'a' && ch <= 'z') return static_cast<char>(ch - 32);
  return ch;
}

// Line entry with echo: 32..255 typed (up to maxlen), Backspace erases one,
// Ctrl+X erases all, Enter or Ctrl+N ends; other control codes are ignored,
// and so is Escape unless escape_ends. Returns how the entry ended.
entry_end line_entry(std::string& s, int maxlen, int lc, int crend, bool escape_ends) {
  raw_keys raw;
  s.clear();
  const size_t limit = maxlen > 0 ? static_cast<size_t>(maxlen) : 0;
  bool touched = false;
  begin_answer(true);
  struct entry_over : scope_guard {
    ~entry_over() { key_in.place.in_entry = false; }
  } over;
  for (;;) {
    const int k = whole_key();
    if (k == no_key) continue;
    if (k >= 32) {
      touched = true;
      if (s.size() < limit) {
        char c = static_cast<char>(k);
        if (lc == 0) c = upcase(c);
        s.push_back(c);
        echo(std::string_view(&c, 1));
      }
    } else if (k == 8) {
      touched = true;
      if (!s.empty()) {
        s.pop_back();
        echo("\b \b");
      }
    } else if (is_enter(k)) {
      if (crend != 0) nl();
      return touched ? entry_end::entered : entry_end::untouched;
    } else if (k == 24) {
      touched = true;
      std::string wipe;
      for (; !s.empty(); s.pop_back()) wipe += "\b \b";
      if (!wipe.empty()) echo(wipe);
    } else if (k == 27 && escape_ends) {
      s.clear();
      if (crend != 0) nl();
      return entry_end::escaped;
    }
  }
}

void input1(std::string& s, int maxlen, int lc, int crend) {
  line_entry(s, maxlen, lc, crend, false);
}

void input(std::string& s, int len) { input1(s, len, 0, 1); }

void inputl(std::string& s, int len) { input1(s, len, 1, 1); }

// Waits for a key whose upper-cased form is in keys (never the zero byte);
// echoes it, ends the line and returns it.
char onek(std::string_view keys, void (*on_resize)()) {
  raw_keys raw;
  const resize_action redraw(on_resize);
  for (;;) {
    const int k = whole_key();
    if (k == no_key) continue;
    char c = upcase(static_cast<char>(k));
    if (c != '\0' && keys.find(c) != std::string_view::npos) {
      begin_answer(false);
      echo(std::string_view(&c, 1));
      nl();
      key_in.drop_line_end = !pf::keys_from_terminal();
      return c;
    }
  }
}

void pl(std::string_view s) {
  out_batch b;
  outstr(s);
  nl();
}

// Line break. The nightly program counts its lines and pauses when the
// 24th screen line is reached, so nothing scrolls away unseen. It is kept
// beside the pause it brings on, so that the color-code layer it writes
// through needs nothing of the keys.
void nl() {
  out_batch b;
  if (color_out.program_variant == variant::sweep) {
    color_out.lines = static_cast<int16_t>(color_out.lines + 1);
    outstr("\r\n");
    if (color_out.lines == 24) {
      pausescr();
      color_out.lines = 1;
    }
  } else {
    outstr("\r\n");
  }
}

// "<MoRE>" in green until a key comes, then the prompt is erased. The
// nightly program gives up after nightly_pause_ms, as if a key had been
// pressed, so an unwatched night never stops here.
void pausescr() {
  static constexpr std::string_view prompt = "<MoRE>";
  {
    out_batch b;
    if (color_out.program_variant == variant::sweep) color_out.lines = 1;
    ansic(2);
    prt(prompt);
  }
  pf::out_flush();
  if (color_out.program_variant == variant::sweep) {
    if (pause_wait_allowed()) get_key(nightly_pause_ms);
  } else if (pf::keys_from_terminal() && pause_wait_allowed()) {
    // A two-code key ends the pause whole: its scan code must not reach
    // the menu as a choice. Keys from a script are not for pauses: the
    // pause goes on at once there, as no one is reading the screen.
    whole_key();
  }
  out_batch b;
  for (size_t i = 0; i < prompt.size(); ++i) backspace();
}

}  // namespace orph
