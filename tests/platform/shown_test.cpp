// The shown form of a text taken from a file: control bytes as '?', every
// other byte as it was.
#include "platform/base/shown.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every byte on its own: the C0 controls and DEL become '?', the printable
// ASCII characters and the code-page-437 bytes 128..255 stay.
TEST(ShownText, EachByteAlone) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const bool control = b < 0x20 || b == 0x7F;
    EXPECT_EQ(orph::shown_text(one), control ? std::string("?") : one) << "byte " << b;
    EXPECT_EQ(orph::is_control_byte(static_cast<char>(b)), control) << "byte " << b;
  }
}

// Texts as files hold them: each control byte is replaced where it stands,
// the rest of the text (colour codes, letters above 127) kept.
TEST(ShownText, TextsKeepAllButTheirControls) {
  const struct {
    std::string text, shown;
  } rows[] = {
      {"", ""},
      {"`@Carl", "`@Carl"},                                    // a colour code of the game
      {"Ren\x82" "e \xC9\xCD\xFF", "Ren\x82" "e \xC9\xCD\xFF"},  // code page 437
      {"\x1b]52;c;SGVsbG8=\x07", "?]52;c;SGVsbG8=?"},          // sets the clipboard
      {"\x1b[2J\x1b[H", "?[2J?[H"},                            // clears the screen
      {std::string("N\0u\r\nl\x7f", 7), "N?u??l?"},            // NUL, CR LF, DEL
      {"\x01\x1f\x20\x7e\x7f\x80", "?? ~?\x80"},               // the edges of the ranges
  };
  for (const auto& r : rows)
    EXPECT_EQ(orph::shown_text(r.text), r.shown) << testing::PrintToString(r.text);
}

// A text moved in is handed back in its own buffer, changed or not: the
// night shows thousands of names, and none of them is copied for it.
TEST(ShownText, AMovedTextIsNotCopied) {
  for (const std::string& start : {std::string(200, 'n'), std::string(200, '\x1b')}) {
    std::string text = start;
    const char* buffer = text.data();
    const std::string shown = orph::shown_text(std::move(text));
    EXPECT_EQ(shown.data(), buffer);
    EXPECT_EQ(shown, start[0] == 'n' ? start : std::string(200, '?'));
  }
}

}  // namespace
