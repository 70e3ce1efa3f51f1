// Character sets: the code-page-437 table and the UTF-8 screen conversion,
// the locale's character set, and the one UTF-8 decoder as each of its
// readers takes what it says.
#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>
#include <utility>

#include "platform/charset.h"
#include "platform/keyboard.h"
#include "platform/output.h"
#include "platform/test_hooks.h"
#include "platform/tty.h"
#include "tests/platform/helpers.h"

namespace {

std::string utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

TEST(Cp437, TableIsConsistent) {
  std::set<uint32_t> seen;
  for (int b = 128; b < 256; ++b) {
    uint32_t cp = pf::cp437_to_unicode(static_cast<uint8_t>(b));
    EXPECT_GE(cp, 0xA0u) << b;  // no control characters, nothing ASCII
    EXPECT_TRUE(seen.insert(cp).second) << "duplicate code point for byte " << b;
    EXPECT_EQ(pf::cp437_from_unicode(cp), b);
  }
  for (uint32_t c : {0x00u, 0x41u, 0x7Fu}) EXPECT_EQ(pf::cp437_from_unicode(c), static_cast<int>(c));
  EXPECT_EQ(pf::cp437_from_unicode(0x20AC), -1);  // euro sign
  EXPECT_EQ(pf::cp437_from_unicode(0xC0), -1);    // A grave
  EXPECT_EQ(pf::cp437_from_unicode(0x1F600), -1);

  struct row {
    uint8_t byte;
    uint32_t cp;
  } known[] = {{0xC9, 0x2554}, {0xC4, 0x2500}, {0xB3, 0x2502}, {0xCB, 0x2566},
               {0xBB, 0x2557}, {0xCC, 0x2560}, {0xD7, 0x256B}, {0xB9, 0x2563},
               {0xC8, 0x255A}, {0xCA, 0x2569}, {0xBC, 0x255D}, {0x80, 0x00C7},
               {0xE1, 0x00DF}, {0xFF, 0x00A0}};
  for (const row& r : known) EXPECT_EQ(pf::cp437_to_unicode(r.byte), r.cp) << int(r.byte);
}

// Cross-check against the C library's converter where it has one.
TEST(Cp437, AgreesWithSystemConverter) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter installed";
  for (int b = 128; b < 256; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* ip = &in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << b;
    EXPECT_EQ(std::string(out, op), utf8(pf::cp437_to_unicode(static_cast<uint8_t>(b)))) << b;
  }
  iconv_close(cd);
}

TEST(ScreenBytes, CodePage437CharsetNames) {
  for (const char* n : {"CP437", "IBM437", "ibm-437", "cp_437", "437"}) EXPECT_TRUE(pf::is_cp437_charset(n)) << n;
  for (const char* n : {"UTF-8", "ANSI_X3.4-1968", "ISO-8859-1", "CP850", ""}) EXPECT_FALSE(pf::is_cp437_charset(n)) << n;
}

TEST(ScreenBytes, BothModes) {
  const std::string text = "`2A\xC9\xCD\xBB\x1b[0m\r\n";
  EXPECT_EQ(pf::screen_bytes(text, false), text);
  EXPECT_EQ(pf::screen_bytes(text, true), "`2A\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\x1b[0m\r\n");
  EXPECT_EQ(pf::screen_bytes(std::string("\0\x7F\x82", 3), true), std::string("\0\x7F\xC3\xA9", 4));
  EXPECT_EQ(pf::screen_bytes("", true), "");
}

// The character set of the user's locale decides the UTF-8 mode.
TEST(ConsoleInit, Utf8ModeFollowsTheLocale) {
  struct row {
    const char* lc_all;
    const char* want;
  } rows[] = {{"C.UTF-8", "1"}, {"C", "0"}, {"POSIX", "0"}};
  for (const row& r : rows) {
    ptest::child c(ptest::child::pipe_input, [&](int) {
      setenv("LC_ALL", r.lc_all, 1);
      pf::console_init();
      return std::to_string(pf::utf8_mode());
    });
    c.finish();
    EXPECT_EQ(c.result, r.want) << r.lc_all;
  }
}

// What the decoder makes of the first character of a text: the forms its
// readers tell apart (keys drop all but whole characters, setup's path
// display takes disallowed ones as well).
TEST(Utf8Decode, FormOfEachSequence) {
  struct row {
    std::string bytes;
    pf::utf8_form form;
    size_t used;
    uint32_t cp;  // checked for whole and disallowed
  } rows[] = {
      {"A", pf::utf8_form::whole, 1, 0x41},
      {"\xC3\xA9z", pf::utf8_form::whole, 2, 0xE9},
      {"\xE2\x95\x94", pf::utf8_form::whole, 3, 0x2554},
      {"\xEF\xBF\xBF", pf::utf8_form::whole, 3, 0xFFFF},
      {"\xF0\x9F\x98\x80", pf::utf8_form::whole, 4, 0x1F600},  // four bytes
      {"\xF4\x8F\xBF\xBF", pf::utf8_form::whole, 4, 0x10FFFF},
      // truncated: the text ends inside the character
      {"\xC3", pf::utf8_form::truncated, 1, 0},
      {"\xE2\x95", pf::utf8_form::truncated, 2, 0},
      {"\xF0\x9F\x98", pf::utf8_form::truncated, 3, 0},
      // malformed: no character, `used` bytes to pass over
      {"\x80", pf::utf8_form::malformed, 1, 0},          // continuation byte
      {"\xC0\xAF", pf::utf8_form::malformed, 1, 0},      // C0 and C1 start none
      {"\xC1\x81", pf::utf8_form::malformed, 1, 0},
      {"\xF5\x80\x80\x80", pf::utf8_form::malformed, 1, 0},
      {"\xFF", pf::utf8_form::malformed, 1, 0},
      {"\xE2" "A", pf::utf8_form::malformed, 1, 0},      // broken off
      {"\xE2\x95" "A", pf::utf8_form::malformed, 2, 0},
      // disallowed: whole, but a value UTF-8 forbids
      {"\xE0\x80\xAF", pf::utf8_form::disallowed, 3, 0x2F},  // overlong
      {"\xF0\x80\x80\x80", pf::utf8_form::disallowed, 4, 0},
      {"\xED\xA0\x80", pf::utf8_form::disallowed, 3, 0xD800},  // surrogate
      {"\xF4\x90\x80\x80", pf::utf8_form::disallowed, 4, 0x110000},
  };
  for (const row& r : rows) {
    uint32_t cp = 0;
    size_t used = 0;
    const pf::utf8_form f = pf::utf8_decode(r.bytes, cp, used);
    const std::string name = testing::PrintToString(r.bytes);
    EXPECT_EQ(static_cast<int>(f), static_cast<int>(r.form)) << name;
    EXPECT_EQ(used, r.used) << name;
    if (r.form == pf::utf8_form::whole || r.form == pf::utf8_form::disallowed) {
      EXPECT_EQ(cp, r.cp) << name;
    }
  }
}

// Alt and a character, in UTF-8 mode: the sequence holds the character
// whole, disallowed values too (no key either way); a broken character
// ends at the byte that breaks it, which is read anew; a byte that starts
// no character is one on its own; an unfinished one waits for the rest.
TEST(Utf8Decode, AltSequenceTakesTheCharacter) {
  pf::set_reader_charset(pf::charset::utf8);
  const struct {
    std::string buf;
    size_t used;  // 0: partial, the sequence waits for the rest
  } rows[] = {
      {"\x1b\xC3\xA9", 3},
      {"\x1b\xF0\x9F\x98\x80x", 5},
      {"\x1b\xE0\x80\xAF", 4},  // overlong
      {"\x1b\xED\xA0\x80", 4},  // surrogate
      {"\x1b\xE2" "A", 2},
      {"\x1b\xE2\x95" "A", 3},
      {"\x1b\x80", 2},
      {"\x1b\xC0\x80", 2},
      {"\x1b\xC3", 0},
      {"\x1b\xF0\x9F\x98", 0},
  };
  for (const auto& r : rows) {
    size_t used = 0;
    uint8_t scan = 9;
    const auto want = r.used == 0 ? pf::parse_result::partial : pf::parse_result::complete;
    EXPECT_EQ(static_cast<int>(pf::parse_key_sequence(r.buf, used, scan)), static_cast<int>(want))
        << testing::PrintToString(r.buf);
    if (r.used != 0) {  // consumed whole, standing for no key
      EXPECT_EQ(std::make_pair(used, static_cast<int>(scan)), std::make_pair(r.used, 0))
          << testing::PrintToString(r.buf);
    }
  }
  pf::set_reader_charset(pf::charset::ascii);
}

}  // namespace
