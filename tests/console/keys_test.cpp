/*
 * Scripted keystrokes are fed to the console's key readers, and the tests check what comes back,
 * what is echoed and how long each read was asked to wait. SetupKeys runs them under the setup
 * variant, where Ctrl+C or the end of input ends the program. SweepKeys keeps the fixture's own
 * variant, where get_key hands Ctrl+C back as a character and a pause gives up after a time limit.
 * Output and unread keys stay in the fixture between calls, so table loops clear both before each
 * row.
 */
#include <string>
#include <vector>

#include "console/keys.h"
#include "console_fixture.h"
#include "platform/keyboard.h"

namespace {

using orph::variant;

struct SetupKeys : console_test {
  void SetUp() override {
    console_test::SetUp();
    orph::color_out.program_variant = variant::setup;
  }
};

struct line_case {
  const char* name;
  std::string keys;  // 0 followed by a letter stands for a two-code key
  // Limits the characters held, not the keys typed: with 3, "abcd\bxy" drops d, erases c, takes x
  // and drops y, leaving "abx".
  int maxlen;
  int lc;
  int crend;
  std::string want;
  std::string echo;
};

const line_case line_cases[] = {
    {"maxlen 0 takes nothing", "ab\r", 0, 1, 1, "", "\r\n"},
    {"typing past maxlen", "abcde\r", 3, 1, 1, "abc", "abc\r\n"},
    {"backspace makes room again", "abcd\bxy\r", 3, 1, 0, "abx", "abc\b \bx"},
    {"backspace on empty entry", "\b\bab\r", 5, 1, 0, "ab", "ab"},
    {"ctrl-x erases everything", "abc\x18" "d\r", 5, 1, 0, "d", "abc\b \b\b \b\b \bd"},
    {"ctrl-x on empty entry", "\x18\r", 5, 1, 0, "", ""},
    {"lc 0 upper-cases letters only", "az{\xe1\x7f\r", 9, 0, 0, "AZ{\xe1\x7f", "AZ{\xe1\x7f"},
    {"lc 1 keeps the case", "aZ\r", 9, 1, 0, "aZ", "aZ"},
    {"ctrl-n ends as Enter", "ab\x0e", 9, 1, 1, "ab", "ab\r\n"},
    {"enter on empty entry", "\r", 9, 0, 1, "", "\r\n"},
    {"esc, tab and other control codes ignored", "\x1b\t\x01\x7\n" "a\r", 9, 1, 0, "a", "a"},
    {"cursor left types nothing", std::string("\0K\r", 3), 9, 1, 0, "", ""},
    {"delete types nothing", std::string("x\0S\r", 4), 9, 0, 0, "X", "X"},
    // a scan code below 32 is no control key either: 0 8 is not Backspace
    {"a scan code of 8 erases nothing", std::string("ab\0\x08\r", 5), 9, 1, 0, "ab", "ab"},
    {"a typed backtick is no code", "`2\r", 9, 1, 0, "`2", "`2"},
};

TEST_F(SetupKeys, line_input) {
  for (const auto& c : line_cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    keys.clear();
    type(c.keys);
    type("!");  // left over when the entry ends where it should
    // Starts filled so that the rows wanting "" show the old text is replaced, not kept or
    // appended to.
    std::string s = "old contents";
    orph::input1(s, c.maxlen, c.lc, c.crend);
    EXPECT_EQ(s, c.want);
    EXPECT_EQ(out, c.echo);
    // Only the "!" may remain: none left means the entry read past its end, more than one that it
    // stopped early.
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(orph::color_out.change_color, 0);
  }
}

TEST_F(SetupKeys, input_upper_cases_and_inputl_keeps_case) {
  std::string s;
  type("ab\r");
  orph::input(s, 5);
  EXPECT_EQ(s, "AB");
  type("ab\r");
  orph::inputl(s, 5);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(out, "AB\r\nab\r\n");
}

// A key is upper-cased before it is looked up, so with the list "aB" the key a becomes A, matches
// nothing, and b is read next. A two-code key is dropped whole: 0 G q with "GQ" gives Q, not G.
TEST_F(SetupKeys, onek) {
  struct row {
    const char* name;
    std::string keys;
    const char* list;
    char want;
  } rows[] = {
      {"lower case accepted, upper case returned", "xy", "YNQ", 'Y'},
      {"home chooses nothing", std::string("\0Gq", 3), "GQ", 'Q'},
      {"page down chooses nothing", std::string("\0Qg", 3), "GQ", 'G'},
      {"enter only when listed", "\rb", "AB", 'B'},
      {"enter listed", "\r", "A\r", '\r'},
      {"a lower-case list letter can never be chosen", "ab", "aB", 'B'},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    out.clear();
    keys.clear();
    type(r.keys);
    EXPECT_EQ(orph::onek(r.list), r.want);
    EXPECT_EQ(out, std::string(1, r.want) + "\r\n");
    EXPECT_TRUE(keys.empty());
  }
}

// One two-code key takes two calls here, so a caller has to deal with the 0 itself.
TEST_F(SetupKeys, getkey_returns_zero_bytes_as_they_come) {
  type_scan('K');
  EXPECT_EQ(orph::getkey(), 0);
  EXPECT_EQ(orph::getkey(), 'K');
  EXPECT_EQ(waits, (std::vector<int>{-1, -1}));
}

TEST_F(SetupKeys, ctrl_c_or_end_of_input_ends_the_program) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  type("\x03");
  EXPECT_EXIT(orph::getkey(), ::testing::ExitedWithCode(130), "");
  // The exit happened in the death test's child process, so the Ctrl+C is still queued here; left
  // in, it would end the next case before the end of input could.
  keys.clear();
  type("ab");  // then the end of input
  EXPECT_EXIT(
      {
        std::string s;
        orph::input1(s, 9, 1, 1);
      },
      ::testing::ExitedWithCode(130), "");
  keys.clear();
  type("\x03");
  EXPECT_EXIT(orph::pausescr(), ::testing::ExitedWithCode(130), "");
}

// The scan code of a key that ends the pause must not reach the menu.
TEST_F(SetupKeys, pause_consumes_a_two_code_key_whole) {
  orph::color_out.lines = 7;
  type_scan('H');
  type("x");
  orph::pausescr();
  EXPECT_EQ(orph::color_out.lines, 7);
  // The prompt has six characters, hence six backspace-blank-backspace groups.
  EXPECT_EQ(out, "\x1b[0;32;40m<MoRE>\b \b\b \b\b \b\b \b\b \b\b \b");
  EXPECT_EQ(orph::getkey(), 'x');
}

using SweepKeys = console_test;

TEST_F(SweepKeys, get_key_drops_zero_bytes) {
  type_scan('K');
  type("\x03");
  EXPECT_EQ(orph::get_key(), 'K');
  EXPECT_EQ(orph::get_key(), 3);  // Ctrl+C is a character here
  // Since zero bytes are dropped, a returned 0 can stand for no key at all.
  EXPECT_EQ(orph::get_key(), 0);  // end of input
}

TEST_F(SweepKeys, get_key_keeps_one_deadline_and_gives_up) {
  type(std::string("\0\0", 2));
  key_at_end = pf::key_timeout;
  EXPECT_EQ(orph::get_key(300), 0);
  // Two waits fetch the zero bytes and the third times out; each is given what remains until the
  // one deadline, so the third may not exceed the first.
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_LE(waits[0], 300);
  EXPECT_GE(waits[0], 250);
  EXPECT_LE(waits[2], waits[0]);
  EXPECT_GE(waits[2], 0);
}

TEST_F(SweepKeys, pause_gives_up_after_the_time_limit) {
  // Makes the emptied key queue report a timeout instead of the end of input.
  key_at_end = pf::key_timeout;
  orph::color_out.lines = 9;
  orph::pausescr();
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_GT(waits[0], orph::nightly_pause_ms - 1000);
  EXPECT_LE(waits[0], orph::nightly_pause_ms);
  EXPECT_EQ(orph::color_out.lines, 1);
  EXPECT_EQ(out, "\x1b[0;32;40m<MoRE>\b \b\b \b\b \b\b \b\b \b\b \b");
}

TEST_F(SweepKeys, pause_consumes_a_two_code_key_whole) {
  type_scan('P');
  type("x");
  orph::pausescr();
  EXPECT_EQ(orph::get_key(), 'x');
}

TEST(Upcase, letters_only) {
  EXPECT_EQ(orph::upcase('a'), 'A');
  EXPECT_EQ(orph::upcase('z'), 'Z');
  for (int b = 0; b < 256; ++b) {
    // Bytes from 128 up can be negative as char; they must come back unchanged too.
    char c = static_cast<char>(b);
    if (b >= 'a' && b <= 'z') continue;
    EXPECT_EQ(orph::upcase(c), c) << b;
  }
}

}  // namespace
