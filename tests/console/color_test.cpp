#include <string>
#include <vector>

#include "console/color.h"
#include "platform/base/format.h"
#include "console/keys.h"
#include "console_fixture.h"
#include "platform/keyboard.h"

namespace {

using orph::variant;

// Ties the character after a backtick to its color number and the escape sequence both must give.
// The numbers run 0 to 9 and 11 to 15; no code selects 10.
struct color_row {
  char code;
  int n;
  const char* seq;
};

// The color codes as the screen texts use them.
const color_row color_rows[] = {
    {'1', 1, "\x1b[0;34;40m"},  {'2', 2, "\x1b[0;32;40m"},  {'3', 3, "\x1b[0;36;40m"},
    {'4', 4, "\x1b[0;31;40m"},  {'5', 5, "\x1b[0;35;40m"},  {'6', 6, "\x1b[0;33;40m"},
    {'7', 7, "\x1b[0;37;40m"},  {'8', 8, "\x1b[1;30;40m"},  {'9', 9, "\x1b[1;34;40m"},
    {'0', 0, "\x1b[1;32;40m"},  {'!', 11, "\x1b[1;36;40m"}, {'@', 12, "\x1b[1;31;40m"},
    {'#', 13, "\x1b[1;35;40m"}, {'$', 14, "\x1b[1;33;40m"}, {'%', 15, "\x1b[1;37;40m"},
};

// The order matters: a letter's position plus one is its action number, so 'n' is 1, 'c' is 4 and
// 'f' is 6.
const std::string action_letters = "ngecpf";

using ColorCode = console_test;

TEST_F(ColorCode, tables_match_the_color_list_in_both_programs) {
  for (variant v : {variant::sweep, variant::setup}) {
    orph::color_out.program_variant = v;
    for (const auto& r : color_rows) {
      SCOPED_TRACE(std::string("code ") + r.code);
      EXPECT_EQ(orph::color_of_code(r.code), r.n);
      EXPECT_EQ(orph::color_sequence(r.n), r.seq);
      out.clear();
      orph::outstr(std::string("`") + r.code + "x");
      EXPECT_EQ(out, std::string(r.seq) + "x");
      out.clear();
      orph::ansic(r.n);
      EXPECT_EQ(out, r.seq);
    }
  }
  // The variant is still setup here, left by the last round above: action_of_code numbers the
  // letters even where outstr drops them.
  for (size_t i = 0; i < action_letters.size(); ++i)
    EXPECT_EQ(orph::action_of_code(action_letters[i]), static_cast<int>(i + 1));
  // Numbers no code selects write nothing.
  for (int n : {10, -1, 16, 255}) {
    // 10 is the gap in the table and 16 the first number past its end.
    out.clear();
    orph::ansic(n);
    EXPECT_EQ(out, "") << n;
  }
}

TEST_F(ColorCode, every_other_character_after_a_backtick_is_dropped) {
  std::string table_chars = action_letters;
  for (const auto& r : color_rows) table_chars += r.code;
  for (variant v : {variant::sweep, variant::setup}) {
    orph::color_out.program_variant = v;
    // Starts at 1 because a NUL ends the text. The backtick itself is among the characters tried:
    // "a``b" gives "ab".
    for (int b = 1; b < 256; ++b) {
      char c = static_cast<char>(b);
      if (table_chars.find(c) != std::string::npos) continue;
      EXPECT_EQ(orph::color_of_code(c), -1) << b;
      EXPECT_EQ(orph::action_of_code(c), 0) << b;
      out.clear();
      orph::outstr(std::string("a`") + c + "b");
      EXPECT_EQ(out, "ab") << b;
      EXPECT_EQ(orph::color_out.change_color, 0);
    }
  }
}

TEST_F(ColorCode, plain_text_and_high_bytes_pass_unchanged) {
  // The backtick is left out since it would swallow the byte after it, and NUL since outstr stops
  // there.
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != '`') all += static_cast<char>(b);
  orph::outstr(all);
  EXPECT_EQ(out, all);
}

// In "```1x" the second backtick is dropped as the first one's unknown code, so the third starts a
// fresh code 1. In "a`.b`ec" the '.' is no code, and 'e' is an action with no handler set.
TEST_F(ColorCode, edge_cases_of_the_code_language) {
  struct row {
    const char* in;
    std::string want;
  } rows[] = {
      {"`2Hello", "\x1b[0;32;40mHello"},
      {"`0", "\x1b[1;32;40m"},
      {"``x", "x"},
      {"```1x", "\x1b[0;34;40mx"},
      {"a`.b`ec", "abc"},
      {"\x1b[0m", "\x1b[0m"},
  };
  for (const auto& r : rows) {
    out.clear();
    orph::outstr(r.in);
    EXPECT_EQ(out, r.want) << r.in;
  }
  out.clear();
  orph::outstr(std::string_view("ab\0`2cd", 7));  // stops at the NUL
  EXPECT_EQ(out, "ab");
}

TEST_F(ColorCode, a_trailing_backtick_takes_the_next_character_of_any_call) {
  orph::color_out.program_variant = variant::setup;
  orph::outstr("abc`");
  // 1 means a backtick still waits for its character; the state lives in color_out, so outchr can
  // complete what outstr began.
  EXPECT_EQ(orph::color_out.change_color, 1);
  orph::outchr('4');
  orph::outstr("x");
  EXPECT_EQ(out, "abc\x1b[0;31;40mx");

  out.clear();
  orph::pl("line`");  // its own line break loses the CR
  EXPECT_EQ(out, "line\n");
  EXPECT_EQ(orph::color_out.change_color, 0);
}

TEST_F(ColorCode, setup_drops_action_letters) {
  orph::color_out.program_variant = variant::setup;
  std::vector<int> calls;
  // The lambda captures nothing and reaches the local vector through this static pointer, which
  // has to be set anew on each run.
  static std::vector<int>* seen;
  seen = &calls;
  // A handler is installed so that an empty calls proves the variant drops the letters, not a
  // missing handler.
  orph::color_out.action_handler = [](int16_t n) { seen->push_back(n); };
  orph::outstr("a`nb`gc`ed`ce`pf`fg");
  EXPECT_EQ(out, "abcdefg");
  EXPECT_TRUE(calls.empty());
}

// The nightly program hands action letters to its handler, and output made
// by the handler is ordinary text again.
TEST_F(ColorCode, sweep_passes_action_codes_to_the_handler) {
  static std::vector<int>* seen;
  std::vector<int> calls;
  seen = &calls;
  orph::color_out.action_handler = [](int16_t n) {
    seen->push_back(n);
    // The pending state must be cleared before the handler runs, or the first character it prints
    // would be taken as a code.
    EXPECT_EQ(orph::color_out.change_color, 0);
    if (n == 2) orph::outstr("`2");
  };
  orph::outstr("a`nb`gc`ed`ce`pf`fg");
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(out, "ab\x1b[0;32;40m" "cdefg");

  orph::color_out.action_handler = nullptr;  // no handler: the code is dropped
  out.clear();
  orph::outstr("x`ny");
  EXPECT_EQ(out, "xy");
}

TEST_F(ColorCode, page_counter_pauses_on_the_23rd_line_break) {
  // The pause's key read gets a timeout, which ends the pause after a single wait.
  key_at_end = pf::key_timeout;
  for (int i = 0; i < 22; ++i) orph::nl();
  EXPECT_EQ(orph::color_out.lines, 23);
  EXPECT_EQ(out.find("<MoRE>"), std::string::npos);
  EXPECT_TRUE(waits.empty());
  orph::nl();
  EXPECT_EQ(orph::color_out.lines, 1);
  EXPECT_EQ(waits.size(), 1u);
  std::string want;
  for (int i = 0; i < 23; ++i) want += "\r\n";
  // The line break goes out before the prompt. Six wipes match the six characters of <MoRE>; the
  // color sequence takes no column.
  want += "\x1b[0;32;40m<MoRE>";
  for (int i = 0; i < 6; ++i) want += "\b \b";
  EXPECT_EQ(out, want);
}

TEST_F(ColorCode, only_nl_counts_lines) {
  orph::outstr("text\r\n\r\n");
  orph::prt("\r\n");
  EXPECT_EQ(orph::color_out.lines, 1);
  orph::pl("one");
  EXPECT_EQ(orph::color_out.lines, 2);

  // In the setup variant nl does not count, so 30 breaks leave the counter at 2 and bring no
  // prompt.
  orph::color_out.program_variant = variant::setup;
  for (int i = 0; i < 30; ++i) orph::nl();
  EXPECT_EQ(orph::color_out.lines, 2);
  EXPECT_EQ(out.find("<MoRE>"), std::string::npos);
}

TEST_F(ColorCode, clear_then_line_break_leaves_the_counter_at_2) {
  orph::color_out.action_handler = [](int16_t n) {
    if (n == 4) {
      orph::clear();
      orph::nl();
    }
  };
  // Starting from 17 shows that clear resets the counter: without that, the one nl would leave 18
  // instead of 2.
  orph::color_out.lines = 17;
  orph::outstr("`c");
  EXPECT_EQ(orph::color_out.lines, 2);
  EXPECT_FALSE(tty.empty());  // the clear went to the screen directly
  EXPECT_EQ(out, "\r\n");
}

TEST_F(ColorCode, each_call_reaches_the_screen_in_one_write) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "`2ab`%cd`.";
  orph::outstr(text);
  ASSERT_EQ(chunks.size(), 1u);
  // Each round gives a 10-byte sequence, two letters, another 10-byte sequence and two letters,
  // while "`." adds nothing: 24 bytes, 12000 in all.
  EXPECT_EQ(chunks[0].size(), 500u * (10 + 2 + 10 + 2));

  // Nested output from an action is part of the same write.
  orph::color_out.action_handler = [](int16_t) { orph::outstr("`3nested"); };
  chunks.clear();
  orph::pl("x`gy");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], "x\x1b[0;36;40mnestedy\r\n");

  // A batch sends several calls as one.
  chunks.clear();
  {
    // The batch holds output back until b is destroyed, so the closing brace must come before the
    // final check.
    orph::out_batch b;
    orph::prt("a");
    orph::backspace();
    orph::reset_colors();
    EXPECT_TRUE(chunks.empty());
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"a\b \b\x1b[0m"}));
}

TEST(StrPrintf, formats_any_length) {
  std::string dir(300, 'D');
  std::string s = orph::str_printf("%sPLAYER.DAT %d", dir.c_str(), -42);
  EXPECT_EQ(s, dir + "PLAYER.DAT -42");
  EXPECT_EQ(orph::str_printf("%-5.3s|", "abcdef"), "abc  |");
  EXPECT_EQ(orph::str_printf("%s", ""), "");
}

// The padded fields of the live screen come out as printf makes them.
TEST(StrPrintf, padded_fields_as_printf_pads) {
  // The view with a NUL inside must be cut there as %s cuts it, giving "a" and four spaces; the
  // ten digits are cut to "01234".
  for (const std::string_view s : {std::string_view(""), std::string_view("abc"),
                                   std::string_view("a\0bc", 4), std::string_view("0123456789")}) {
    const std::string z(s);
    std::string out = "`!";
    EXPECT_EQ(orph::append_padded(out, s, 5), orph::str_printf("`!%-5.5s", z.c_str()));
  }
  // 1234567 is wider than the field and must come out whole. The smallest value is written as a
  // subtraction because its digits without the sign do not fit a long long.
  for (const long long v : {0LL, 7LL, -42LL, 12345LL, 1234567LL, -9223372036854775807LL - 1}) {
    std::string out = "`@";
    EXPECT_EQ(orph::append_padded(out, v, 5), orph::str_printf("`@%-5lld", v));
    std::string bare;
    EXPECT_EQ(orph::append_padded(bare, v, 0), orph::str_printf("%lld", v));
  }
}

}  // namespace
