// The setup program: its menu loop and the sample shown before an entry.
#pragma once
#include <string>
#include <string_view>

#include "data/config.h"

namespace orph {

// The whole setup program: loads ORPHAN.CFG (creating it when missing),
// runs the menu until Q, then saves the configuration and lists each copy
// written or not. Arguments are ignored. Returns the exit status: 0 when a
// copy was saved; 1 when none was ("Nothing was saved!"), or when the
// program's own file fails its seal check (nothing touched then), or
// when the account it runs as refuses a folder (data/runas.h). `user` is
// the value of --user ("" when not given; taken off the command line
// before).
int kidsetup_main(int argc, char** argv, const std::string& user);

// Shows text in front of an entry field one character at a time (60 ms
// before each), leaves it for a second, then erases it with backspaces so
// that the cursor stands where the text began.
void example(std::string_view text);

// Clears the screen and draws the menu from the values held in cfg.
void draw_menu(const configrec& cfg);

}  // namespace orph
