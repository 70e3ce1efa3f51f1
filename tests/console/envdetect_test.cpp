#include <regex>
#include <string>
#include <vector>

#include "console/envdetect.h"
#include "console_fixture.h"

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
    orph::t_os = 99;
    orph::get_os(p);
    EXPECT_EQ(orph::t_os, c.want_os);
    EXPECT_EQ(orph::t_os_type, c.want_type);
    EXPECT_EQ(orph::t_os_ver[c.want_os].maj, c.want_maj);
    EXPECT_EQ(orph::t_os_ver[c.want_os].min, c.want_min);
    // Windows in standard mode skips the enhanced-mode question.
    std::vector<uint16_t> want_asked{0x4680};
    if (c.ax_4680 != 0) want_asked.push_back(0x1600);
    EXPECT_EQ(asked, want_asked);
    for (int i = 0; i < 5; ++i)
      if (!(c.want_type & (1 << i))) {
        EXPECT_EQ(orph::t_os_ver[i].maj, 0) << i;
        EXPECT_EQ(orph::t_os_ver[i].min, 0) << i;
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

// A terminal that follows cursor placements made on the direct screen and,
// when it has an ANSI driver, the home sequence sent on standard error.
struct AnsiProbe : console_test {
  int row = 5, col = 7;  // where the cursor stands before the test
  bool driver = false;

  void SetUp() override {
    console_test::SetUp();
    pf::set_tty_sink([this](std::string_view b) {
      tty.append(b);
      static const std::regex place("\x1b\\[(\\d+);(\\d+)[Hf]");
      std::string s(b);
      for (std::sregex_iterator it(s.begin(), s.end(), place), end; it != end; ++it) {
        row = std::stoi((*it)[1]) - 1;
        col = std::stoi((*it)[2]) - 1;
      }
    });
    pf::set_err_sink([this](std::string_view b) {
      err.append(b);
      if (driver && b.find("\x1b[0;0H") != std::string_view::npos) row = col = 0;
    });
    pf::set_tty_cursor_answer([this](int& r, int& c) {
      r = row;
      c = col;
      return true;
    });
  }
};

TEST_F(AnsiProbe, a_driver_moves_the_cursor_home) {
  driver = true;
  EXPECT_EQ(orph::is_ansi_loaded(), 1);
  EXPECT_EQ(err, "\x1b[0;0H");
  EXPECT_EQ(row, 5);
  EXPECT_EQ(col, 7);
}

TEST_F(AnsiProbe, without_a_driver_the_printed_sequence_is_erased) {
  EXPECT_EQ(orph::is_ansi_loaded(), 0);
  EXPECT_EQ(err, "\x1b[0;0H\b\b\b\b\b\b      \b\b\b\b\b\b");
  EXPECT_EQ(row, 5);
  EXPECT_EQ(col, 7);
}

TEST_F(AnsiProbe, no_terminal_answer_means_no_driver) {
  pf::set_tty_cursor_answer([](int&, int&) { return false; });
  int16_t r = 0, c = 0;
  orph::get_rc(r, c);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(c, -1);
  EXPECT_EQ(orph::is_ansi_loaded(), 0);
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
}

}  // namespace
