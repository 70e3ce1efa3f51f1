// Process services: the version probe, fatal signals and the exit path.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include "platform/clock.h"
#include "platform/output.h"
#include "platform/sys.h"
#include "platform/tty.h"
#include "tests/platform/helpers.h"

namespace {

TEST(DosVersion, ParsedFromKernelRelease) {
  struct row {
    const char* release;
    int maj, min;
  } rows[] = {
      {"6.1.0-18-amd64", 6, 1}, {"5.15.153.1-microsoft-standard-WSL2", 5, 15},
      {"4.19", 4, 19},          {"7", 7, 0},
      {"", 0, 0},               {"x.y", 0, 0},
      {"99999999999.1", 9999, 0},  // an absurd number cannot overflow
  };
  for (const row& r : rows) {
    pf::dos_version_t v = pf::parse_release(r.release);
    EXPECT_EQ(v.maj, r.maj) << r.release;
    EXPECT_EQ(v.min, r.min) << r.release;
  }
  pf::dos_version_t v = pf::dos_version();
  EXPECT_GE(v.maj, 2);  // any kernel this runs on
}

TEST(Probes, NoMultitaskerAnswers) {
  // Getting the request value back unchanged means nothing answered it.
  EXPECT_EQ(pf::int2f(0x4680), 0x4680);
  EXPECT_EQ(pf::int2f(0x1600), 0x1600);
  EXPECT_EQ(pf::desqview_probe().al, 0xFF);
  EXPECT_NE(pf::self_path().find("test_platform"), std::string::npos);
}

// The handler takes no arguments, so the descriptor reaches it through this global, set in the
// child before the handler is registered.
int g_mark_fd = -1;
void mark() { ptest::write_str(g_mark_fd, "cb"); }

// A fatal signal calls the program's handler, puts the terminal back and
// ends the process by that signal.
TEST(FatalSignal, HandlerRunsTerminalRestoredProcessEnds) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    ptest::child c(ptest::child::terminal, [](int ready) {
      g_mark_fd = 2;  // the captured stderr
      pf::console_init();
      pf::on_fatal_signal(mark);
      pf::raw_begin();
      // Told only after the handler and raw mode are in place, so the signal cannot arrive too
      // early.
      ptest::signal_ready(ready);
      for (;;) pf::sleep_ms(1000);
      return std::string();
    });
    ASSERT_TRUE(c.wait_ready());
    termios t{};
    ASSERT_EQ(tcgetattr(c.feed, &t), 0);
    // Without this check, the cooked state found afterwards would prove nothing if raw mode had
    // never begun.
    EXPECT_FALSE(t.c_lflag & ICANON) << "raw before the signal";
    kill(c.pid, sig);
    c.finish();
    ASSERT_EQ(tcgetattr(c.feed, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO)) << sig;
    // The wait status must show the signal itself, so a handler path ending in an ordinary exit
    // fails here.
    EXPECT_TRUE(WIFSIGNALED(c.status) && WTERMSIG(c.status) == sig) << sig;
    EXPECT_EQ(c.out, "cb") << sig;
  }
}

TEST(ExitProgram, FlushesRestoresAndExits) {
  ptest::child c(ptest::child::terminal, [](int) {
    pf::console_init();
    pf::raw_begin();
    // Nothing here flushes explicitly, so "bye" on the terminal depends on exit_program doing it.
    pf::out_write("bye");
    pf::exit_program(3);
    return std::string("not reached");
  });
  const std::string screen = ptest::read_until(c.feed, "bye", 3000);
  c.finish();
  termios t{};
  ASSERT_EQ(tcgetattr(c.feed, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
  EXPECT_EQ(screen, "bye");
  EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 3);
  // An empty result shows that exit_program did not return to the lambda.
  EXPECT_EQ(c.result, "");
}

}  // namespace
