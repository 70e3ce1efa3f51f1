// The screen for a reader that is no terminal: choosing the style, plain
// lines built as a screen would show them, the live parts left out, the
// character set of the reader, and the page pause's "may it wait?".
#include <string>
#include <vector>

#include "console/color.h"
#include "console/envdetect.h"
#include "console/keys.h"
#include "console_fixture.h"
#include "platform/charset.h"
#include "platform/keyboard.h"
#include "platform/output.h"
#include "platform/test_hooks.h"
#include "platform/tty.h"
#include "tests/platform/helpers.h"

namespace {

using orph::screen_style;

TEST(ScreenStyle, TerminalEnvironmentAndSwitches) {
  struct style_case {
    bool tty;
    const char* no_color;
    const char* force;
    bool color, layout;
  } cases[] = {
      {true, nullptr, nullptr, true, true},
      {true, "1", nullptr, false, true},     // NO_COLOR on a terminal too
      {true, "", nullptr, true, true},       // empty counts as unset
      {true, "1", "1", false, true},
      {false, nullptr, nullptr, false, false},
      {false, nullptr, "1", true, true},     // CLICOLOR_FORCE keeps today's output
      {false, nullptr, "yes", true, true},
      {false, nullptr, "0", false, false},
      {false, nullptr, "", false, false},
      {false, "1", "1", false, true},        // NO_COLOR wins over the force for colors
      {false, "", "1", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("tty ") + (c.tty ? "yes" : "no") + " NO_COLOR " +
                 (c.no_color ? c.no_color : "(unset)") + " CLICOLOR_FORCE " +
                 (c.force ? c.force : "(unset)"));
    const screen_style s = orph::choose_screen_style(c.tty, c.no_color, c.force);
    EXPECT_EQ(s.color, c.color);
    EXPECT_EQ(s.layout, c.layout);
  }
}

struct PlainScreen : console_test {
  void SetUp() override {
    console_test::SetUp();
    orph::set_screen_style({false, false});
  }
};

// A night's screen as the nightly program writes it, in plain text: the
// frame, the counts and the status field are left out; a cursor placement
// ends the line; colors and the codes in names are consumed; what the
// screen would show of carriage returns and backspaces is what is kept.
TEST_F(PlainScreen, ANightsScreenBecomesItsLines) {
  static std::vector<std::string>* shown;
  std::vector<std::string> actions;
  shown = &actions;
  orph::color_out.action_handler = [](int16_t n) {
    shown->push_back(std::to_string(n));
    if (n == 4) {  // the clear code, as the nightly program carries it out
      orph::clear();
      orph::nl();
    }
  };
  orph::pl("Todays Date 7 (day) - Last Day Executed 6 (day)");
  {
    orph::live_part frame;
    orph::clear();
    orph::pl("`6\xC9\xC4\xC4\xBB");
    orph::pl("`6\xB3`$ Total # of Records :      `6\xB3");
  }
  orph::put_field(24, 2, "`410   ");
  orph::put_field(31, 2, "`!Processing Al`cice");  // actions still run in a field
  orph::gotoxy(1, 9);
  orph::outstr("`$Player has too many kids for his or her level!\r\n");
  orph::outstr("`6Velmar states that `@Al\x1b[31mice\a`6 is unfit.         \r\n");
  orph::outstr("`6and has placed the children in the Orphanage.");
  orph::put_field(31, 2, "`!Logging");
  orph::outstr("Ren\x82" "e\tx\r" "B");
  orph::gotoxy(1, 20);
  orph::outstr("`ccleared\r\n");
  orph::pl("`2Velmar's Orphanage nightly maintenance `0complete`2.");
  orph::reset_colors();
  pf::out_end_line();
  EXPECT_EQ(out,
            "Todays Date 7 (day) - Last Day Executed 6 (day)\n"
            "Player has too many kids for his or her level!\n"
            "Velmar states that Alice is unfit.\n"
            "and has placed the children in the Orphanage.\n"
            "Ben\x82" "e   x\n"
            "\n"
            "cleared\n"
            "Velmar's Orphanage nightly maintenance complete.\n");
  EXPECT_EQ(actions, (std::vector<std::string>{"4", "4"}));
  EXPECT_EQ(tty, "") << "plain text places no cursor and clears no screen";
}

// A field left out of plain text still leaves its codes' state: one that
// ends in a backtick makes the next character written a code, and only a
// field of plain color codes leaves nothing but the end of the line.
TEST_F(PlainScreen, AFieldsCodesCarryOverAsOnTheScreen) {
  orph::outstr("before");
  EXPECT_TRUE(orph::live_fields_dropped());
  orph::put_field(31, 2, "`!Processing Bob`");  // the backtick waits for its code
  EXPECT_FALSE(orph::live_fields_dropped());
  orph::outstr("xafter\r\n");  // x is taken as the code, and has none
  EXPECT_TRUE(orph::live_fields_dropped());
  orph::put_field(24, 4, "`@12   `2");
  orph::outstr("last");
  pf::out_end_line();
  EXPECT_EQ(out, "before\nafter\nlast\n");
}

// Plain output in the platform layer: the line is built as a screen shows
// it, escape sequences are skipped whole even across writes, and only a
// line that holds something is ended by a cursor placement.
TEST_F(PlainScreen, LinesAreBuiltAsTheScreenShowsThem) {
  struct line_case {
    std::vector<std::string> writes;
    std::string want;
  } cases[] = {
      {{"abc\rX\r\n"}, "Xbc\n"},
      {{"abc\b\bZ\n"}, "aZc\n"},
      {{"<MoRE>\b \b\b \b\b \b\b \b\b \b\b \bnext\r\n"}, "next\n"},
      {{"a\tb\n"}, "a       b\n"},
      {{"x\x1b[1;", "31my\x1b" "7z\n"}, "xyz\n"},
      {{"\x1b[2J\x1b[H\a\x01\x7Fok   \n"}, "ok\n"},
      {{"\r\n", "   \n"}, "\n\n"},
      {{"\b\bq\n"}, "q\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    out.clear();
    for (const auto& w : c.writes) {
      pf::out_write(w);
      pf::out_flush();
    }
    EXPECT_EQ(out, c.want);
  }
  out.clear();
  pf::out_write("   ");
  pf::out_end_line();  // blanks only: nothing to end
  pf::out_write("held");
  pf::out_flush();
  EXPECT_EQ(out, "") << "an unfinished line waits for its end";
  pf::out_end_line();
  EXPECT_EQ(out, "held\n");
}

using ConsoleStyle = console_test;

// NO_COLOR on a terminal: the whole screen but no color sequence.
TEST_F(ConsoleStyle, WithoutColorsTheLayoutStays) {
  orph::set_screen_style({false, true});
  orph::outstr("`2Hi`!");
  {
    orph::live_part live;
    orph::put_field(31, 2, "`!Done!");
  }
  orph::reset_colors();
  orph::pl("`6end");
  EXPECT_EQ(out, "HiDone!end\r\n");
  EXPECT_EQ(tty, "\x1b[2;31H");
}

// The nightly page pause waits only when the hook agrees and the screen is
// laid out for a reader; otherwise it goes on at once, as if a key had
// been pressed. The prompt is shown and erased in every case.
TEST_F(ConsoleStyle, PausePausesOnlyWhenItMayWait) {
  static bool hook_says;
  struct pause_case {
    const char* name;
    screen_style style;
    bool hook;  // a hook is installed
    bool says;
    std::vector<int> want_waits;
    std::string want_out;
  };
  const std::string erase = "\b \b\b \b\b \b\b \b\b \b\b \b";
  const std::vector<pause_case> cases = {
      {"no hook", {true, true}, false, false, {orph::nightly_pause_ms}, "\x1b[0;32;40m<MoRE>" + erase},
      {"hook allows", {true, true}, true, true, {orph::nightly_pause_ms},
       "\x1b[0;32;40m<MoRE>" + erase},
      {"a lock is held", {true, true}, true, false, {}, "\x1b[0;32;40m<MoRE>" + erase},
      {"no color", {false, true}, true, false, {}, "<MoRE>" + erase},
      {"plain text", {false, false}, true, true, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orph::set_screen_style(c.style);
    hook_says = c.says;
    orph::color_out.pause_may_wait = c.hook ? +[] { return hook_says; } : nullptr;
    out.clear();
    waits.clear();
    key_at_end = pf::key_timeout;
    orph::pausescr();
    pf::out_end_line();
    EXPECT_EQ(waits, c.want_waits);
    EXPECT_EQ(out, c.want_out);
    EXPECT_EQ(orph::color_out.lines, 1);
  }
}

TEST(PlainBytes, ReadersCharacterSet) {
  for (int b = 128; b < 256; ++b) {
    const std::string_view s = pf::cp437_ascii(static_cast<uint8_t>(b));
    ASSERT_FALSE(s.empty()) << b;
    for (char c : s) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << b;
  }
  EXPECT_EQ(pf::cp437_ascii('A'), "");
  const std::string frame = "\xC9\xCD\xBB\xB3\xC4\xDB";
  EXPECT_EQ(pf::plain_bytes("Ren\x82" "e " + frame + " \xAB\xE1", false), "Renee +=+|-# 1/2ss");
  EXPECT_EQ(pf::plain_bytes("Ren\x82" "e " + frame, true),
            pf::screen_bytes("Ren\x82" "e " + frame, true));
  EXPECT_EQ(pf::plain_bytes("plain\n", false), "plain\n");
}

// A line that never ended goes out when the program exits, in the
// reader's character set.
TEST(PlainOutput, TheLastLineGoesOutAtExit) {
  for (bool u : {false, true}) {
    ptest::child c(ptest::child::pipe_input, [u](int) {
      pf::console_init();
      pf::set_reader_charset(u ? pf::charset::utf8 : pf::charset::ascii);
      pf::set_plain_output(true);
      pf::out_write("first\r\nlast \x82");
      pf::out_flush();
      std::exit(0);
      return std::string();
    });
    c.finish();
    EXPECT_EQ(c.out, u ? "first\nlast \xC3\xA9\n" : "first\nlast e\n");
  }
}

}  // namespace
