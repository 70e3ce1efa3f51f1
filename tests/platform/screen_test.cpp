// The direct screen: the cursor query on a real pseudo-terminal, and a
// program with no terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include <sstream>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/tty.h"
#include "tests/platform/helpers.h"

namespace {

// The cursor query goes to the terminal; its answer is parsed and keys
// typed around it stay for key_read.
TEST(TtyCursor, AnswerParsedAndTypedKeysKept) {
  ptest::child c(ptest::child::terminal, [](int ready) {
    std::ostringstream o;
    pf::console_init();
    ptest::signal_ready(ready);
    int row = -1, col = -1;
    bool ok = pf::tty_cursor(row, col, 3000);
    o << ok << " " << row << " " << col << " ";
    o << pf::key_read(1000) << " " << pf::key_read(1000) << " " << pf::key_read(100) << " ";
    termios t{};
    tcgetattr(0, &t);
    o << ((t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO) ? "cooked" : "raw");
    return o.str();
  });
  ASSERT_TRUE(c.wait_ready());
  const std::string asked = ptest::read_until(c.feed, "\x1b[6n", 3000);
  EXPECT_EQ(asked, "\x1b[6n");
  ptest::write_str(c.feed, "k\x1b[12;34Rz");
  c.finish();
  EXPECT_EQ(c.result, "1 11 33 107 122 -1 cooked");
}

TEST(TtyCursor, NoAnswerTimesOut) {
  ptest::child c(ptest::child::terminal, [](int) {
    std::ostringstream o;
    pf::console_init();
    int row = -1, col = -1;
    int64_t t0 = pf::now_ms();
    bool ok = pf::tty_cursor(row, col, 200);
    int64_t ms = pf::now_ms() - t0;
    termios t{};
    tcgetattr(0, &t);
    o << ok << " " << (ms >= 190 && ms < 1500) << " " << ((t.c_lflag & ICANON) ? "cooked" : "raw");
    return o.str();
  });
  c.finish();
  EXPECT_EQ(c.result, "0 1 cooked");
}

TEST(TtyCursor, NoTerminal) {
  ptest::child c(ptest::child::pipe_input, [](int) {
    ::setsid();  // no controlling terminal any more
    pf::console_init();
    int row = -1, col = -1;
    std::ostringstream o;
    o << pf::have_tty() << " " << pf::tty_cursor(row, col, 100) << " " << row;
    pf::tty_clear();  // dropped without trouble
    pf::tty_goto(3, 3);
    return o.str();
  });
  c.finish();
  EXPECT_EQ(c.result, "0 0 -1");
}

}  // namespace
