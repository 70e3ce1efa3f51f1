// The color-code output layer. Screen texts carry a backtick followed by one
// code character: colors in both programs, actions in the nightly program.
// Each routine below leaves everything it wrote on the screen when it
// returns (one flush per call, not per byte).
#pragma once
#include <cstdint>
#include <string_view>

namespace orph {

// Which program's variant the layer behaves as.
enum class variant { sweep, setup };

// How the screen reaches its reader. On a terminal the whole screen is
// written: colors, cursor placement, the live parts. A reader that is no
// terminal gets plain text: no color and no cursor sequences, the live
// parts left out, the other lines as plain lines (pf::set_plain_output).
// Color can be off on a terminal too. Both on at start.
struct screen_style {
  bool color = true;   // color sequences written
  bool layout = true;  // cursor placement, clearing and the live parts
};

// What the color-code layer keeps from one call to the next, in one object
// (color_out). The program sets its variant and its hooks once at start;
// the rest is the layer's own, changed by its routines (and the page
// counter by the line break and the pause, keys.h).
struct color_layer {
  // The program's variant; set once by main.
  variant program_variant = variant::sweep;
  // The nightly program's action handler (event); called with 1..6 for the
  // codes n, g, e, c, p, f. Null in the setup program.
  void (*action_handler)(int16_t n) = nullptr;
  // Asked before the nightly page pause waits for a key: false makes the
  // pause go on at once, as if a key had been pressed. Null means it may.
  bool (*pause_may_wait)() = nullptr;

  int16_t change_color = 0;  // 1 right after a backtick
  int16_t lines = 1;         // page counter of the nightly program, 1 at start

  screen_style style;   // as set_screen_style() set it
  int batch_depth = 0;  // out_batch guards alive
  int live_depth = 0;   // live_part guards alive
  // True while a colour is in force that reset_colors() has not taken
  // back: a program that ends so (a stop on a missing file) still gives the
  // terminal its own colours back at exit.
  bool colour_in_force = false;
  bool reset_hooked = false;  // that reset is registered to run at exit
};
extern color_layer color_out;

void set_screen_style(screen_style s);

// Whether the page pause may wait for a key now: only on a screen that is
// laid out for a reader, and only when color_out.pause_may_wait agrees.
bool pause_wait_allowed();

// The base of the guards below, which hold something for the scope they
// live in: not copyable, so that what one holds is let go exactly once.
struct scope_guard {
  scope_guard() = default;
  scope_guard(const scope_guard&) = delete;
  scope_guard& operator=(const scope_guard&) = delete;
};

// Marks what is written while it lives as a live part of the screen (a
// frame, a running count, a status field): written on a terminal, left out
// of plain text, where it would only repeat itself. Color codes and actions
// are still carried out; nests.
class live_part : scope_guard {
 public:
  live_part();
  ~live_part();
};

// A field of the live screen: color-coded text written at column col,
// row row (from 1), as gotoxy then outstr.
void put_field(int col, int row, std::string_view text);
// True while a live part would leave nothing but the end of the line being
// written (gotoxy): the screen is plain text, and no code is pending from
// text that ended in a backtick. A field whose text holds no backtick but
// color codes then needs no composing: put_field(col, row, text) is
// gotoxy(col, row) alone.
bool live_fields_dropped();

void outchr(char c);
void ansic(int n);
// Writes s up to its end or its first NUL byte.
void outstr(std::string_view s);
void prt(std::string_view s);
// Nightly: lines = 1, screen blanked on the terminal. In plain text it
// ends the line, as gotoxy does.
void clear();
void backspace();
void reset_colors();
// Tells the layer that the terminal's colours were given back by other
// means (the setup program's farewell), so none is reset again at exit.
// Whenever a colour was written and not reset, reset_colors() runs at exit.
void colours_restored();

// The console library's gotoxy: column and row counted from 1. Plain text
// has no cursor: there it ends the line being written.
void gotoxy(int col, int row);

// The escape sequence of color n, or "" for a number with none.
std::string_view color_sequence(int n);
// The color number of a code character, or -1; the action number 1..6 of
// an action letter, or 0.
int color_of_code(char c);
int action_of_code(char c);

// Holds standard output back while it lives: what the routines of this
// layer write (nested calls included) goes out with one flush when the
// outermost batch ends. Every routine above opens one of its own; callers
// may open one around several calls to send them as one write.
class out_batch : scope_guard {
 public:
  out_batch();
  ~out_batch();
};

}  // namespace orph
