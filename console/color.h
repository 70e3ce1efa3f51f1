// The color-code output layer. Screen texts carry a backtick followed by one
// code character: colors in both programs, actions in the nightly program.
// Each routine below leaves everything it wrote on the screen when it
// returns (one flush per call, not per byte).
#pragma once
#include <cstdint>
#include <string_view>

namespace orph {

// Which program's variant the layer behaves as; set once by main.
enum class variant { sweep, setup };
extern variant program_variant;

extern int16_t change_color;  // 1 right after a backtick
extern int16_t lines;         // page counter of the nightly program, 1 at start

// The nightly program's action handler (event); called with 1..6 for the
// codes n, g, e, c, p, f. Null in the setup program.
extern void (*action_handler)(int16_t n);

void outchr(char c);
void ansic(int n);
// Writes s up to its end or its first NUL byte.
void outstr(std::string_view s);
void prt(std::string_view s);
void pl(std::string_view s);
void nl();
void clear();  // nightly: lines = 1, screen blanked on the terminal
void backspace();
void reset_colors();

// The console library's gotoxy: column and row counted from 1.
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
class out_batch {
 public:
  out_batch();
  ~out_batch();
  out_batch(const out_batch&) = delete;
  out_batch& operator=(const out_batch&) = delete;
};

}  // namespace orph
