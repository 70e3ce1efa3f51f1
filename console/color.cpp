#include "console/color.h"

#include <array>
#include <cstdlib>
#include <string>

#include "platform/output.h"
#include "platform/screen.h"

namespace orph {

constinit color_layer color_out;

namespace {

// Color number -> escape sequence; numbers without a code (10) are empty.
// Each paints the DOS console's black background with its colour, so that
// text stays readable on a terminal whose own background is light (white
// text on a white screen otherwise); reset_colors() gives the terminal its
// own colours back.
constexpr std::array<std::string_view, 16> color_table = {
    "\x1b[1;32;40m",  //  0 light green
    "\x1b[0;34;40m",  //  1 blue
    "\x1b[0;32;40m",  //  2 green
    "\x1b[0;36;40m",  //  3 cyan
    "\x1b[0;31;40m",  //  4 red
    "\x1b[0;35;40m",  //  5 magenta
    "\x1b[0;33;40m",  //  6 brown
    "\x1b[0;37;40m",  //  7 light grey
    "\x1b[1;30;40m",  //  8 dark grey
    "\x1b[1;34;40m",  //  9 light blue
    "",               // 10 no code selects it
    "\x1b[1;36;40m",  // 11 light cyan
    "\x1b[1;31;40m",  // 12 light red
    "\x1b[1;35;40m",  // 13 light magenta
    "\x1b[1;33;40m",  // 14 yellow
    "\x1b[1;37;40m",  // 15 white
};

struct code_entry {
  char code;
  int n;
};

// Code character after a backtick -> color number.
constexpr code_entry color_codes[] = {
    {'1', 1}, {'2', 2}, {'3', 3},  {'4', 4},  {'5', 5},  {'6', 6},  {'7', 7}, {'8', 8},
    {'9', 9}, {'0', 0}, {'!', 11}, {'@', 12}, {'#', 13}, {'$', 14}, {'%', 15},
};

// Action letter after a backtick -> the nightly program's action number.
constexpr code_entry action_codes[] = {
    {'n', 1}, {'g', 2}, {'e', 3}, {'c', 4}, {'p', 5}, {'f', 6},
};

// Looks c up in a code table; bytes 128..255 (negative as signed chars)
// never match, since every table entry is plain ASCII.
template <size_t N>
int lookup(const code_entry (&table)[N], char c, int none) {
  if (static_cast<signed char>(c) < 0) return none;
  for (const auto& e : table)
    if (e.code == c) return e.n;
  return none;
}

void reset_at_exit() {
  if (color_out.colour_in_force) reset_colors();
}

// True while output is a live part that plain text leaves out.
bool dropping() { return color_out.live_depth > 0 && !color_out.style.layout; }

// Every byte this layer writes to standard output passes here.
void emit(std::string_view bytes) {
  if (!dropping()) pf::out_write(bytes);
}

}  // namespace

void set_screen_style(screen_style s) {
  if (!s.layout) s.color = false;  // plain text has no colors
  color_out.style = s;
  pf::set_plain_output(!s.layout);
}


bool pause_wait_allowed() {
  return color_out.style.layout &&
         (color_out.pause_may_wait == nullptr || color_out.pause_may_wait());
}

live_part::live_part() { ++color_out.live_depth; }
live_part::~live_part() { --color_out.live_depth; }

bool live_fields_dropped() { return !color_out.style.layout && color_out.change_color == 0; }

namespace {

// True when every backtick of s (up to its first NUL, where outstr stops)
// opens a color code: written as a live part of plain text, s then leaves
// nothing at all (no color is written there, and only an action code or a
// backtick at the end would do something).
bool only_color_codes(std::string_view s) {
  s = s.substr(0, s.find('\0'));
  for (size_t at = s.find('`'); at != std::string_view::npos; at = s.find('`', at + 2))
    if (at + 1 >= s.size() || color_of_code(s[at + 1]) < 0) return false;
  return true;
}

}  // namespace

void put_field(int col, int row, std::string_view text) {
  // Plain text: the cursor placement ends the line being written, and the
  // text, left out, needs no going through.
  if (live_fields_dropped() && only_color_codes(text)) {
    gotoxy(col, row);
    return;
  }
  live_part live;
  gotoxy(col, row);
  outstr(text);
}

out_batch::out_batch() { ++color_out.batch_depth; }

out_batch::~out_batch() {
  if (--color_out.batch_depth == 0) pf::out_flush();
}

std::string_view color_sequence(int n) {
  if (n < 0 || n >= static_cast<int>(color_table.size())) return {};
  return color_table[static_cast<size_t>(n)];
}

int color_of_code(char c) { return lookup(color_codes, c, -1); }

int action_of_code(char c) { return lookup(action_codes, c, 0); }

void ansic(int n) {
  if (!color_out.style.color) return;
  out_batch b;
  const std::string_view seq = color_sequence(n);
  if (!seq.empty() && !dropping() && !color_out.colour_in_force) {
    if (!color_out.reset_hooked) color_out.reset_hooked = std::atexit(reset_at_exit) == 0;
    color_out.colour_in_force = true;
  }
  emit(seq);
}

// One character of color-coded text: a backtick arms change_color and the
// next character is taken as a code (color, action in the nightly program,
// or dropped when it has no entry); anything else is written as it is.
void outchr(char c) {
  out_batch b;
  if (color_out.change_color) {
    // Cleared before the action runs, so that output made by the action
    // is ordinary text again.
    color_out.change_color = 0;
    int color = color_of_code(c);
    if (color >= 0) {
      ansic(color);
      return;
    }
    int action = action_of_code(c);
    if (action != 0 && color_out.program_variant == variant::sweep && color_out.action_handler)
      color_out.action_handler(static_cast<int16_t>(action));
    return;
  }
  if (c == '`') {
    color_out.change_color = 1;
    return;
  }
  emit(std::string_view(&c, 1));
}

// As outchr for each character, with the text between codes written as
// one piece.
void outstr(std::string_view s) {
  out_batch b;
  s = s.substr(0, s.find('\0'));
  while (!s.empty()) {
    if (color_out.change_color) {
      outchr(s.front());
      s.remove_prefix(1);
      continue;
    }
    const size_t tick = s.find('`');
    emit(s.substr(0, tick));
    if (tick == std::string_view::npos) return;
    color_out.change_color = 1;
    s.remove_prefix(tick + 1);
  }
}

void prt(std::string_view s) { outstr(s); }

// Blanks the screen directly on the terminal; what was written to standard
// output before goes out first so that the order on screen is kept.
void clear() {
  color_out.lines = 1;
  if (!color_out.style.layout) {
    pf::out_end_line();
    return;
  }
  pf::out_flush();
  pf::tty_clear();
}

void backspace() { outstr("\b \b"); }

void colours_restored() { color_out.colour_in_force = false; }

void reset_colors() {
  color_out.colour_in_force = false;
  if (color_out.style.color) outstr("\x1b[0m");
}

// In plain text a cursor placement, even one for a live part, ends the
// line being written: the text after it is no longer on that line.
void gotoxy(int col, int row) {
  if (!color_out.style.layout) {
    pf::out_end_line();
    return;
  }
  pf::out_flush();
  pf::tty_goto(row - 1, col - 1);
}

}  // namespace orph
