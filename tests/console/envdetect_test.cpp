#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "console/envdetect.h"
#include "console_fixture.h"
#include "platform/screen.h"
#include "platform/test_hooks.h"
#include "platform/tty.h"
#include "tests/platform/helpers.h"

namespace {

struct os_case {
  const char* name;
  pf::dos_version_t dos;
  uint16_t ax_4680;  // answer to AX=4680h (0: Windows standard mode)
  uint16_t ax_1600;  // answer to AX=1600h (AL major, AH minor)
  pf::desq_answer desq;
  int16_t want_os;
  int16_t want_type;
  int16_t want_maj, want_min;  // of t_os_ver[want_os]
};

constexpr pf::desq_answer no_desq{0xFF, 0, 0};

const os_case os_cases[] = {
    {"plain DOS 6.22", {6, 22}, 0x4680, 0x1600, no_desq, 0, 1, 6, 22},
    {"OS/2 DOS box 20.30", {20, 30}, 0x4680, 0x1600, no_desq, 1, 2, 2, 30},
    {"Windows 3.1 enhanced", {6, 22}, 0x4680, 0x0A03, no_desq, 4, 1 | 16, 3, 10},
    {"Windows standard", {5, 0}, 0x0000, 0x0A03, no_desq, 3, 1 | 8, 3, 0},
    {"AL 00 is no enhanced mode", {6, 22}, 0x4680, 0x1200, no_desq, 0, 1, 6, 22},
    {"AL 80 is no enhanced mode", {6, 22}, 0x4680, 0x1280, no_desq, 0, 1, 6, 22},
    {"AL 01 is no enhanced mode", {6, 22}, 0x4680, 0x1201, no_desq, 0, 1, 6, 22},
    {"AL FF is no enhanced mode", {6, 22}, 0x4680, 0x12FF, no_desq, 0, 1, 6, 22},
    {"DESQview with Windows", {6, 22}, 0x4680, 0x0A03, {0x00, 2, 52}, 2, 1 | 4 | 16, 2, 52},
    {"OS/2 with everything", {20, 30}, 0x0000, 0x0A03, {0x00, 2, 52}, 1, 2 | 4 | 8, 2, 30},
};

TEST(GetOs, every_environment_and_their_precedence) {
  for (const auto& c : os_cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> asked;
    orph::env_probes p;
    p.dos_version = [&] { return c.dos; };
    p.int2f = [&](uint16_t ax) -> uint16_t {
      asked.push_back(ax);
      if (ax == 0x4680) return c.ax_4680;
      if (ax == 0x1600) return c.ax_1600;
      return ax;
    };
    p.desqview = [&] { return c.desq; };
    orph::os_found.t_os = 99;
    orph::get_os(p);
    EXPECT_EQ(orph::os_found.t_os, c.want_os);
    EXPECT_EQ(orph::os_found.t_os_type, c.want_type);
    EXPECT_EQ(orph::os_found.t_os_ver[c.want_os].maj, c.want_maj);
    EXPECT_EQ(orph::os_found.t_os_ver[c.want_os].min, c.want_min);
    // Windows in standard mode skips the enhanced-mode question.
    std::vector<uint16_t> want_asked{0x4680};
    if (c.ax_4680 != 0) want_asked.push_back(0x1600);
    EXPECT_EQ(asked, want_asked);
    for (int i = 0; i < 5; ++i)
      if (!(c.want_type & (1 << i))) {
        EXPECT_EQ(orph::os_found.t_os_ver[i].maj, 0) << i;
        EXPECT_EQ(orph::os_found.t_os_ver[i].min, 0) << i;
      }
  }
}

TEST(GetOs, names_and_time_slice_interrupts) {
  const char* names[] = {"DOS", "OS/2 DOS", "DESQview", "Windows Standard", "Windows Enhanced"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(orph::t_os_name[i], names[i]);
  const int want[] = {0, 0x2F, 0x15, 0x2F, 0x2F};
  for (int16_t os = 0; os < 5; ++os) EXPECT_EQ(orph::t_slice_interrupt(os), want[os]) << os;
  EXPECT_EQ(orph::t_slice_interrupt(5), 0);
  EXPECT_EQ(orph::t_slice_interrupt(-1), 0);
}

// A terminal on the direct screen: it follows the cursor placements of
// goto_rc, prints anything else as text (a backspace moves back one
// column), and answers a given number of cursor queries. With an ANSI
// driver it also acts on the home sequence of the test.
struct AnsiProbe : console_test {
  int row = 5, col = 7;  // where the cursor stands before the test
  bool driver = false;
  int answers = 1000;    // cursor queries it still answers

  void SetUp() override {
    console_test::SetUp();
    pf::set_tty_sink([this](std::string_view b) {
      tty.append(b);
      std::string s(b);
      static const std::regex seq("\x1b\\[(\\d+);(\\d+)H|[\\s\\S]");
      for (std::sregex_iterator it(s.begin(), s.end(), seq), end; it != end; ++it) {
        const std::string m = (*it)[0];
        if (m.size() > 1) {
          const int r = std::stoi((*it)[1]), c = std::stoi((*it)[2]);
          if (r >= 1 && c >= 1) {  // a cursor placement
            row = r - 1;
            col = c - 1;
            continue;
          }
          if (driver) {  // the home sequence, acted on
            row = col = 0;
            continue;
          }
          col += static_cast<int>(m.size());  // printed as text
        } else if (m == "\b") {
          if (col > 0) --col;
        } else {
          ++col;
        }
      }
    });
    pf::set_tty_cursor_answer([this](int& r, int& c) {
      if (answers <= 0) return false;
      --answers;
      r = row;
      c = col;
      return true;
    });
  }
};

TEST_F(AnsiProbe, verdict_by_what_the_terminal_answers) {
  const std::string to_test = "\x1b[16;16H\x1b[0;0H";
  const std::string wipe = "\b\b\b\b\b\b      \b\b\b\b\b\b";
  const std::string back = "\x1b[6;8H";
  struct probe_case {
    const char* name;
    bool driver;
    int answers;
    int16_t want;
    std::string want_tty;
  } cases[] = {
      {"a driver moves the cursor home", true, 1000, 1, to_test + back},
      {"text on the screen: no driver, and the text is wiped out", false, 1000, 0,
       to_test + wipe + back},
      {"no answer at all: nothing to judge, nothing written", false, 0, 1, ""},
      {"no answer after the test: nothing to judge", false, 1, 1, to_test + back},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    driver = c.driver;
    answers = c.answers;
    row = 5;
    col = 7;
    tty.clear();
    EXPECT_EQ(orph::is_ansi_loaded(), c.want);
    EXPECT_EQ(tty, c.want_tty);
    EXPECT_EQ(row, 5);  // the cursor ends where it was
    EXPECT_EQ(col, 7);
    EXPECT_EQ(err, "") << "the test never goes to standard error";
    EXPECT_EQ(out, "");
  }
}

TEST_F(AnsiProbe, gotoxy_counts_from_one_and_goto_rc_from_zero) {
  orph::gotoxy(31, 2);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 30);
  orph::goto_rc(15, 15);
  int16_t r = 0, c = 0;
  orph::get_rc(r, c);
  EXPECT_EQ(r, 15);
  EXPECT_EQ(c, 15);
  answers = 0;
  orph::get_rc(r, c);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(c, -1);
}

// A real pseudo-terminal that never answers: the test costs one wait of at
// most 300 ms, writes nothing but its one question, and no later cursor
// query of the run waits again.
TEST(AnsiProbeTerminal, a_silent_terminal_costs_one_wait_per_run) {
  ptest::child c(ptest::child::terminal, [](int) {
    pf::console_init();
    auto ms_of = [](auto f) {
      const auto t0 = std::chrono::steady_clock::now();
      f();
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - t0)
          .count();
    };
    int16_t answer = -1;
    const auto first = ms_of([&] { answer = orph::is_ansi_loaded(); });
    int r = 0, col = 0;
    bool again = true;
    const auto second = ms_of([&] { again = pf::tty_cursor(r, col); });
    return std::to_string(answer) + " " + std::to_string(first) + " " +
           std::to_string(again) + " " + std::to_string(second);
  });
  const std::string screen = ptest::read_until(c.feed, "\x01never", 1500);
  c.finish();
  int answer = -1, again = -1;
  long first = -1, second = -1;
  ASSERT_EQ(std::sscanf(c.result.c_str(), "%d %ld %d %ld", &answer, &first, &again, &second), 4)
      << c.result;
  std::printf("silent terminal: probe %ld ms, later query %ld ms\n", first, second);
  EXPECT_EQ(answer, 1);
  EXPECT_GE(first, 250);
  EXPECT_LE(first, 450);
  EXPECT_EQ(again, 0);
  EXPECT_LT(second, 50);
  EXPECT_EQ(screen, "\x1b[6n") << "asked once, wrote nothing else";
  EXPECT_EQ(c.out, "") << "nothing on standard error";
}

// A program in the background of its terminal does not ask the terminal:
// changing the terminal's modes from there would stop it until someone
// brings it to the foreground. It finds no console to judge, at once.
TEST(AnsiProbeTerminal, a_program_in_the_background_does_not_ask) {
  ptest::child c(ptest::child::terminal, [](int) {
    // The session leader holds the foreground; a second process group of
    // the same session is in the background.
    const pid_t g = ::fork();
    if (g == 0) {
      ::setpgid(0, 0);
      pf::console_init();
      const auto t0 = std::chrono::steady_clock::now();
      const int16_t answer = orph::is_ansi_loaded();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - t0)
                          .count();
      _exit(answer == 1 && ms < 100 ? 0 : 1);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int st = 0;
    for (;;) {
      const pid_t r = ::waitpid(g, &st, WNOHANG | WUNTRACED);
      if (r == g && WIFSTOPPED(st)) {
        ::kill(g, SIGKILL);
        ::waitpid(g, &st, 0);
        return std::string("stopped");
      }
      if (r == g) break;
      if (std::chrono::steady_clock::now() > end) {
        ::kill(g, SIGKILL);
        ::waitpid(g, &st, 0);
        return std::string("hung");
      }
      ptest::sleep_for_ms(5);
    }
    return std::string(WIFEXITED(st) && WEXITSTATUS(st) == 0 ? "loaded at once" : "wrong answer");
  });
  const std::string screen = ptest::read_until(c.feed, "\x01never", 500);
  c.finish();
  EXPECT_EQ(c.result, "loaded at once");
  EXPECT_EQ(screen, "") << "nothing was written to the terminal";
}

}  // namespace
