// The keyboard: decoding of terminal key sequences into the two-code
// scheme, and key_read on a pipe and on a real pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include <sstream>
#include <vector>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/test_hooks.h"
#include "platform/tty.h"
#include "tests/platform/helpers.h"

namespace {

using pf::parse_result;

TEST(KeySequence, Table) {
  struct row {
    std::string buf;
    parse_result want;
    size_t used;
    int scan;
  } rows[] = {
      {"\x1b[A", parse_result::complete, 3, 0x48},
      {"\x1bOA", parse_result::complete, 3, 0x48},
      {"\x1b[B", parse_result::complete, 3, 0x50},
      {"\x1b[C", parse_result::complete, 3, 0x4D},
      {"\x1b[D", parse_result::complete, 3, 0x4B},
      {"\x1bOD", parse_result::complete, 3, 0x4B},
      {"\x1b[H", parse_result::complete, 3, 0x47},
      {"\x1bOH", parse_result::complete, 3, 0x47},
      {"\x1b[1~", parse_result::complete, 4, 0x47},
      {"\x1b[7~", parse_result::complete, 4, 0x47},
      {"\x1b[F", parse_result::complete, 3, 0x4F},
      {"\x1b[4~", parse_result::complete, 4, 0x4F},
      {"\x1b[8~", parse_result::complete, 4, 0x4F},
      {"\x1b[2~", parse_result::complete, 4, 0x52},
      {"\x1b[3~", parse_result::complete, 4, 0x53},
      {"\x1b[5~", parse_result::complete, 4, 0x49},
      {"\x1b[6~", parse_result::complete, 4, 0x51},
      {"\x1bOP", parse_result::complete, 3, 0x3B},
      {"\x1bOS", parse_result::complete, 3, 0x3E},
      {"\x1b[11~", parse_result::complete, 5, 0x3B},
      {"\x1b[14~", parse_result::complete, 5, 0x3E},
      {"\x1b[[A", parse_result::complete, 4, 0x3B},
      {"\x1b[[E", parse_result::complete, 4, 0x3F},
      {"\x1b[15~", parse_result::complete, 5, 0x3F},
      {"\x1b[17~", parse_result::complete, 5, 0x40},
      {"\x1b[18~", parse_result::complete, 5, 0x41},
      {"\x1b[19~", parse_result::complete, 5, 0x42},
      {"\x1b[20~", parse_result::complete, 5, 0x43},
      {"\x1b[21~", parse_result::complete, 5, 0x44},
      // a complete sequence followed by more input uses only its own bytes
      {"\x1b[Dxyz", parse_result::complete, 3, 0x4B},
      {"\x1b[1~\x1b", parse_result::complete, 4, 0x47},
      // proper prefixes wait for more
      {"\x1b", parse_result::partial, 0, 0},
      {"\x1b[", parse_result::partial, 0, 0},
      {"\x1bO", parse_result::partial, 0, 0},
      {"\x1b[1", parse_result::partial, 0, 0},  // \e[1~ or \e[11~ .. \e[19~
      {"\x1b[2", parse_result::partial, 0, 0},
      {"\x1b[[", parse_result::partial, 0, 0},
      {"\x1b[1;5", parse_result::partial, 0, 0},
      {"\x1b[?1", parse_result::partial, 0, 0},
      // whole sequences the table does not map: consumed, scan 0 (no key)
      {"\x1bx", parse_result::complete, 2, 0},                // Alt+x
      {"\x1b\x7f", parse_result::complete, 2, 0},             // Alt+Backspace
      {"\x1b[9~", parse_result::complete, 4, 0},
      {"\x1b[1x", parse_result::complete, 4, 0},
      {"\x1b[16~", parse_result::complete, 5, 0},
      {"\x1b[1;5D", parse_result::complete, 6, 0},            // Ctrl+Left
      {"\x1b[1;2P", parse_result::complete, 6, 0},            // Shift+F1
      {"\x1b[15;5~", parse_result::complete, 7, 0},           // Ctrl+F5
      {"\x1b[200~", parse_result::complete, 6, 0},            // paste start
      {"\x1bOx", parse_result::complete, 3, 0},               // SS3, unknown
      {"\x1b[[Z", parse_result::complete, 4, 0},
      {"\x1b[23~", parse_result::complete, 5, 0x85},          // F11 is mapped
      // a CSI broken off by a byte that cannot belong to it ends before it
      {"\x1b[1\r", parse_result::complete, 3, 0},
      // ESC that starts no sequence: a lone Escape
      {"\x1b\x1b[A", parse_result::not_key, 0, 0},
      {"\x1b\r", parse_result::not_key, 0, 0},
      {"A", parse_result::not_key, 0, 0},
      {"", parse_result::not_key, 0, 0},
  };
  for (const row& r : rows) {
    size_t used = 99;
    uint8_t scan = 0;
    parse_result got = pf::parse_key_sequence(r.buf, used, scan);
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(r.want)) << testing::PrintToString(r.buf);
    if (got == parse_result::complete && r.want == parse_result::complete) {
      EXPECT_EQ(used, r.used) << testing::PrintToString(r.buf);
      EXPECT_EQ(scan, r.scan) << testing::PrintToString(r.buf);
    }
  }
}

// One key_read call in a child: its timeout, the code wanted and bounds
// on how long it may take.
struct call {
  int timeout_ms;
  int want;
  int min_ms = 0;
  int max_ms = 2000;
};

// Runs the calls in a child whose stdin is fed `chunks` (each after its
// delay) and then closed `close_after_ms` later. Reports failures.
struct chunk {
  int delay_ms;
  std::string bytes;
};
struct pipe_case {
  const char* name;
  bool utf8;
  std::vector<chunk> chunks;
  int close_after_ms;
  std::vector<call> calls;
  bool stdin_closed = false;
  int settle_ms = 0;  // the child waits this long before its first call
};

std::string run_calls(const std::vector<call>& calls) {
  std::ostringstream o;
  for (const call& c : calls) {
    int64_t t0 = pf::now_ms();
    int got = pf::key_read(c.timeout_ms);
    o << got << "@" << (pf::now_ms() - t0) << " ";
  }
  return o.str();
}

void check_calls(const char* name, const std::vector<call>& calls, const std::string& result) {
  std::istringstream in(result);
  for (size_t i = 0; i < calls.size(); ++i) {
    std::string item;
    ASSERT_TRUE(in >> item) << name << ": child gave no result for call " << i;
    int got = std::stoi(item.substr(0, item.find('@')));
    int ms = std::stoi(item.substr(item.find('@') + 1));
    EXPECT_EQ(got, calls[i].want) << name << ", call " << i;
    EXPECT_GE(ms, calls[i].min_ms) << name << ", call " << i;
    EXPECT_LE(ms, calls[i].max_ms) << name << ", call " << i;
  }
}

TEST(KeyRead, FromPipe) {
  const int eof = pf::key_eof, tmo = pf::key_timeout;
  const pipe_case cases[] = {
      {"cursor left then a letter",
       false,
       {{0, "\x1b[Dx"}},
       0,
       {{-1, 0}, {-1, 'K'}, {-1, 'x'}, {-1, eof, 0, 500}, {5000, eof, 0, 50}}},
      {"lone ESC is 27 after the short wait, not after the caller's timeout",
       false,
       {{0, "\x1b"}},
       700,
       {{-1, 27, 40, 500}, {-1, eof, 400, 3000}}},
      {"sequence split across writes",
       false,
       {{0, "\x1b"}, {2, "[A"}},
       100,
       {{-1, 0}, {-1, 'H'}, {-1, eof}}},
      {"Alt+x, Ctrl+Left and Alt+e-acute deliver nothing",
       true,
       {{0, "\x1bx\x1b[1;5D\x1b\xc3\xa9y"}},
       0,
       {{-1, 'y'}, {-1, eof}}},
      {"ESC ESC sequence",
       false,
       {{0, "\x1b\x1b[A"}},
       0,
       {{-1, 27}, {-1, 0}, {-1, 'H'}, {-1, eof}}},
      {"unfinished sequence at the end of input",
       false,
       {{0, "\x1b[1"}},
       0,
       {{-1, 27}, {-1, '['}, {-1, '1'}, {-1, eof}}},
      {"function key and delete",
       false,
       {{0, "\x1bOP\x1b[3~\x1b[21~"}},
       0,
       {{-1, 0}, {-1, 0x3B}, {-1, 0}, {-1, 0x53}, {-1, 0}, {-1, 0x44}, {-1, eof}}},
      {"no key within the timeout",
       false,
       {},
       600,
       {{150, tmo, 140, 450}, {0, tmo, 0, 50}, {-1, eof, 300, 3000}}},
      {"end of input at once, even with no time limit",
       false,
       {},
       0,
       {{-1, eof, 0, 500}, {-1, eof, 0, 50}, {1000, eof, 0, 50}}},
      {"control bytes and high bytes pass as they are without UTF-8",
       false,
       {{0, std::string("\r\x03\x00\xC9\xE2", 5)}},
       0,
       {{-1, 13}, {-1, 3}, {-1, 0}, {-1, 0xC9}, {-1, 0xE2}, {-1, eof}}},
      {"UTF-8 characters become their code-page-437 byte or are dropped",
       true,
       {{0, "\xE2\x95\x94"      // U+2554 box corner
            "\xE2\x82\xAC"      // euro sign: not in the code page
            "\xC3\xA9"          // e acute
            "\x80"              // stray continuation byte
            "a"}},
       0,
       {{-1, 0xC9}, {-1, 0x82}, {-1, 'a'}, {-1, eof}}},
      {"Alt with a disallowed or broken UTF-8 character delivers nothing, the byte that broke it arrives",
       true,
       {{0, "\x1b\xE0\x80\xAF"  // Alt and an overlong "/"
            "\x1b\xE2" "A"       // Alt and a character broken off by "A"
            "\x1b\xC0\x80"       // Alt and a byte that starts no character
            "b"}},
       0,
       {{-1, 'A'}, {-1, 'b'}, {-1, eof}}},
      {"UTF-8 character split across writes",
       true,
       {{0, "\xE2\x95"}, {2, "\x90"}},
       100,
       {{-1, 0xCD}, {-1, eof}}},
      {"stdin closed", false, {}, 0, {{-1, eof, 0, 100}, {-1, eof, 0, 50}}, true},
      {"keys already waiting are read with no time to wait",
       false,
       {{0, "a\x1b[B"}},
       400,
       {{0, 'a'}, {0, 0}, {0, 'P'}, {0, tmo, 0, 50}, {-1, eof}},
       false,
       200},
  };
  for (const pipe_case& pc : cases) {
    ptest::child c(ptest::child::pipe_input, [&](int ready) {
      pf::set_reader_charset(pc.utf8 ? pf::charset::utf8 : pf::charset::ascii);
      if (pc.stdin_closed) ::close(0);
      ptest::signal_ready(ready);
      ptest::sleep_for_ms(pc.settle_ms);
      return run_calls(pc.calls);
    });
    ASSERT_TRUE(c.wait_ready()) << pc.name;
    for (const chunk& ch : pc.chunks) {
      ptest::sleep_for_ms(ch.delay_ms);
      ptest::write_str(c.feed, ch.bytes);
    }
    ptest::sleep_for_ms(pc.close_after_ms);
    c.close_feed();
    c.finish();
    check_calls(pc.name, pc.calls, c.result);
  }
}

// On a terminal, key_read puts the terminal into raw mode for the read:
// no line editing (keys arrive without Enter), Enter is 13, Ctrl+C is 3,
// the Backspace key (DEL, the terminal's erase character) is 8, nothing is
// echoed; raw mode nests and the settings come back after.
TEST(KeyRead, TerminalIsRawWhileReading) {
  ptest::child c(ptest::child::terminal, [](int ready) {
    std::ostringstream o;
    pf::raw_begin();
    ptest::signal_ready(ready);
    for (int i = 0; i < 6; ++i) o << pf::key_read(3000) << " ";
    termios t{};
    tcgetattr(0, &t);
    o << ((t.c_lflag & ICANON) ? "cooked" : "raw") << " ";
    pf::raw_end();
    tcgetattr(0, &t);
    o << ((t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO) ? "cooked" : "raw");
    return o.str();
  });
  ASSERT_TRUE(c.wait_ready());
  ptest::write_str(c.feed, "\x1b[A\r\x03\x7fq");
  const std::string echoed = ptest::read_until(c.feed, "q", 300);
  c.finish();
  EXPECT_EQ(c.result, "0 72 13 3 8 113 raw cooked");
  EXPECT_EQ(echoed, "");
  EXPECT_TRUE(WIFEXITED(c.status)) << "Ctrl+C must not raise a signal";
}

}  // namespace
