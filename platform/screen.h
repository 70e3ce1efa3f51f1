// The direct screen: the controlling terminal written to and asked
// directly, past standard output (clear, cursor placement, raw bytes, the
// cursor query), standing in for the video BIOS.
#pragma once
#include <string_view>

namespace pf {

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

}  // namespace pf
