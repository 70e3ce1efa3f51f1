// The shown form of a text taken from a file: a player's name, a setting of
// the configuration, a line of the module list, a path built from them.
// Such a text reaches the screen, the standard outputs, the logs and the
// letters only in this form, so that no byte another account wrote into a
// file can drive the reader's terminal (an escape sequence that clears the
// screen or sets the clipboard, a bell) or break a log line apart.
#pragma once
#include <string>

namespace orph {

// The bytes that act on a terminal or a log instead of being shown: the C0
// controls 0x00..0x1F and DEL 0x7F.
constexpr bool is_control_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// s with each control byte replaced by '?'. Every other byte is kept as it
// is: the game's backtick colour codes and the code-page-437 letters
// 128..255 are shown as before. A text without a control byte (nearly
// every one) is only scanned and handed back; one passed by value or moved
// in is changed in place, never copied.
std::string shown_text(std::string s);

}  // namespace orph
