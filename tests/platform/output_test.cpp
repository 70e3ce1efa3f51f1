// Console output: buffering and ordering of stdout, stderr and the direct
// screen, the conversion on the way to the device, and gathered output.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/output.h"
#include "platform/screen.h"
#include "platform/sys.h"
#include "platform/test_hooks.h"
#include "platform/tty.h"
#include "tests/platform/helpers.h"

namespace {

// Output is held until out_flush; stderr output flushes stdout first; the
// conversion to the locale's character set happens on the way to the
// device only: UTF-8, code page 437 as it is, or else ASCII stand-ins.
TEST(ConsoleOutput, OrderAndConversionOnTheDevice) {
  using cs = pf::charset;
  for (cs m : {cs::ascii, cs::cp437, cs::utf8}) {
    ptest::child c(ptest::child::pipe_input, [m](int) {
      pf::set_reader_charset(m);
      pf::out_write("late\xC9");
      ptest::write_str(1, "early|");
      pf::err_write("!\xBB|");
      pf::out_write("end");
      pf::out_flush();
      pf::out_flush();  // nothing left: writes nothing
      return std::string();
    });
    c.finish();
    if (m == cs::utf8) {
      EXPECT_EQ(c.out, "early|late\xE2\x95\x94!\xE2\x95\x97|end");
    } else if (m == cs::cp437) {
      EXPECT_EQ(c.out, "early|late\xC9!\xBB|end");
    } else {
      EXPECT_EQ(c.out, "early|late+!+|end");
    }
  }
}

// Sinks get the raw code-page-437 bytes in UTF-8 mode too, and the direct
// screen keeps its order with standard output.
TEST(ConsoleOutput, SinksSeeRawBytesInOrder) {
  std::vector<std::string> events;
  pf::set_reader_charset(pf::charset::utf8);
  pf::set_out_sink([&](std::string_view b) { events.push_back("out:" + std::string(b)); });
  pf::set_err_sink([&](std::string_view b) { events.push_back("err:" + std::string(b)); });
  pf::set_tty_sink([&](std::string_view b) { events.push_back("tty:" + std::string(b)); });
  pf::out_write("a\xC9");
  pf::tty_goto(4, 9);
  pf::out_write("b");
  pf::tty_clear();
  pf::out_write("c");
  pf::err_write("e\xCD");
  const bool tty = pf::have_tty();
  pf::set_out_sink({});
  pf::set_err_sink({});
  pf::set_tty_sink({});
  pf::set_reader_charset(pf::charset::ascii);
  EXPECT_TRUE(tty);
  const std::vector<std::string> want = {"out:a\xC9", "tty:\x1b[5;10H", "out:b",
                                         "tty:\x1b[2J\x1b[H", "out:c", "err:e\xCD"};
  EXPECT_EQ(events, want);
}

// The direct screen goes to the controlling terminal, after what was
// queued for standard output (here the same terminal).
TEST(ConsoleOutput, DirectScreenOnTheTerminal) {
  ptest::child c(ptest::child::terminal, [](int) {
    pf::console_init();
    pf::out_write("ab");
    pf::tty_goto(0, 79);
    pf::out_write("c");
    pf::tty_clear();
    return std::to_string(pf::have_tty());
  });
  const std::string screen = ptest::read_until(c.feed, "\x1b[H", 3000);
  c.finish();
  EXPECT_EQ(c.result, "1");
  EXPECT_EQ(screen, "ab\x1b[1;80Hc\x1b[2J\x1b[H");
}

}  // namespace

namespace {

// What has reached the read end of a pipe so far.
std::string drain(int fd) {
  std::string got;
  char buf[4096];
  ssize_t r;
  while ((r = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(r));
  return got;
}

// Standard output and standard error on one pipe whose read end the child
// itself looks at; returns that end (non-blocking).
int output_to_own_pipe() {
  int p[2];
  if (::pipe(p) != 0) ::_exit(1);
  ::fcntl(p[0], F_SETFL, O_NONBLOCK);
  ::dup2(p[1], 1);
  ::dup2(p[1], 2);
  ::close(p[1]);
  return p[0];
}

std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += std::to_string(i) + ",";
  s.resize(n);
  return s;
}

// Gathered standard output (a pipe, no terminal): a flush keeps the bytes,
// which reach the reader, whole and in order, before standard error is
// written, before input is read, before a wait, when the buffer is full and
// when gathering ends; plain lines too.
TEST(GatheredOutput, HeldUntilTheReaderIsToSeeIt) {
  ptest::child c(ptest::child::pipe_input, [](int) {
    const int seen = output_to_own_pipe();
    pf::gather_output(true);
    const std::string big = pattern(20000);
    struct step {
      const char* what;
      std::function<void()> act;
      std::string want;  // what reached the reader by then
    } steps[] = {
        {"flushed", [] { pf::out_write("a"); pf::out_flush(); }, ""},
        {"standard error", [] { pf::err_write("!"); }, "a!"},
        {"flushed", [] { pf::out_write("b"); pf::out_flush(); }, ""},
        {"input read", [] { pf::key_read(0); }, "b"},
        {"flushed", [] { pf::out_write("c"); pf::out_flush(); }, ""},
        {"a wait", [] { pf::sleep_ms(1); }, "c"},
        {"plain lines", [] {
           pf::set_plain_output(true);
           pf::out_write("line \x1b[1m\r\n");
           pf::out_flush();
         }, ""},
        {"pushed", [] { pf::out_push(); pf::set_plain_output(false); }, "line\n"},
        {"more than the buffer", [&] { pf::out_write(big); pf::out_flush(); pf::out_push(); }, big},
        {"flushed", [] { pf::out_write("d"); pf::out_flush(); }, ""},
        {"gathering ended", [] { pf::gather_output(false); }, "d"},
        {"flushed without gathering", [] { pf::out_write("e"); pf::out_flush(); }, "e"},
    };
    std::string failed;
    for (const step& st : steps) {
      st.act();
      const std::string got = drain(seen);
      if (got != st.want) failed += std::string(st.what) + " gave " + got.substr(0, 40) + "; ";
    }
    // A block beyond the buffer goes out as soon as the buffer is full.
    pf::gather_output(true);
    pf::out_write(big);
    pf::out_flush();
    const std::string first = drain(seen);
    pf::out_push();
    if (first.empty() || first + drain(seen) != big) failed += "a full buffer waited; ";
    return failed;
  });
  c.finish();
  EXPECT_EQ(c.result, "");
}

// Every way the program ends writes what was gathered, once: exit(),
// exit_program() and a fatal signal.
TEST(GatheredOutput, WrittenAtEveryEnd) {
  const std::string tail = pattern(12000);
  struct row {
    const char* what;
    void (*end)();
    bool signaled;
    int code;
  } rows[] = {
      {"exit", [] { std::exit(4); }, false, 4},
      {"exit_program", [] { pf::exit_program(3); }, false, 3},
      {"SIGTERM", [] { ::raise(SIGTERM); }, true, SIGTERM},
      {"SIGHUP", [] { ::raise(SIGHUP); }, true, SIGHUP},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ptest::child c(ptest::child::pipe_input, [&](int) {
      pf::console_init();
      pf::on_fatal_signal(nullptr);
      pf::gather_output(true);
      pf::out_write("start|");
      pf::out_flush();
      pf::out_write(tail);
      pf::out_flush();
      r.end();
      return std::string("not reached");
    });
    c.finish();
    EXPECT_EQ(c.out, "start|" + tail);
    if (r.signaled)
      EXPECT_TRUE(WIFSIGNALED(c.status) && WTERMSIG(c.status) == r.code);
    else
      EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == r.code);
  }
}

// A reader that takes nothing (a full pipe) does not keep a killed program
// alive, whether the signal comes while the program waits on that write or
// while its output sits gathered.
TEST(GatheredOutput, AStuckReaderDoesNotHoldAKilledProgram) {
  struct row {
    const char* what;
    bool push;
  } rows[] = {{"blocked writing", true}, {"output gathered", false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ptest::child c(ptest::child::pipe_input, [&](int ready) {
      const int seen = output_to_own_pipe();
      (void)seen;  // held open and never read
      ::fcntl(1, F_SETFL, O_NONBLOCK);
      const std::string block(4096, 'f');
      while (::write(1, block.data(), block.size()) > 0) {
      }
      ::fcntl(1, F_SETFL, 0);
      pf::on_fatal_signal(nullptr);
      pf::gather_output(true);
      pf::out_write("waiting");
      pf::out_flush();
      ptest::signal_ready(ready);
      if (r.push) pf::out_push();
      for (;;) ptest::sleep_for_ms(1000);
      return std::string();
    });
    ASSERT_TRUE(c.wait_ready());
    ptest::sleep_for_ms(200);
    const auto start = std::chrono::steady_clock::now();
    ::kill(c.pid, SIGTERM);
    c.finish(10000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGTERM);
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

// On a terminal every flush reaches the screen at once, gathering or not.
TEST(GatheredOutput, ATerminalGetsEachFlushAtOnce) {
  ptest::child c(ptest::child::terminal, [](int ready) {
    pf::gather_output(true);
    pf::out_write("shown");
    pf::out_flush();
    ptest::signal_ready(ready);
    ptest::sleep_for_ms(1000);
    return std::string();
  });
  ASSERT_TRUE(c.wait_ready());
  EXPECT_EQ(ptest::read_until(c.feed, "shown", 800), "shown");
  c.finish();
}

}  // namespace
