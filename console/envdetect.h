// Detection of the multitasker and of the ANSI driver (nightly program).
#pragma once
#include <cstdint>
#include <functional>

#include "console/color.h"
#include "platform/sys.h"

namespace orph {

struct ts_os_ver {
  int16_t maj;
  int16_t min;
};

// What get_os() found, kept for the run (t_slice reads it): the one
// environment it picked (t_os, an index of t_os_name), the bits of every
// environment found, and the version of each.
struct os_detected {
  int16_t t_os = 0;
  int16_t t_os_type = 0;
  ts_os_ver t_os_ver[5] = {};
};
extern os_detected os_found;
extern const char* const t_os_name[5];

// The answers get_os() asks for; tests inject their own.
struct env_probes {
  std::function<pf::dos_version_t()> dos_version;
  std::function<uint16_t(uint16_t ax)> int2f;
  std::function<pf::desq_answer()> desqview;
};
env_probes system_probes();

void get_os(const env_probes& probes);
void get_os();
// The interrupt t_slice() would make for t_os: 0 none, 0x2F or 0x15.
int t_slice_interrupt(int16_t os);
void t_slice();

// BIOS cursor, row and column counted from 0.
void goto_rc(int16_t row, int16_t col);
void get_rc(int16_t& row, int16_t& col);

// 1 when the console interprets ANSI sequences, else 0. Only a terminal
// that answers the cursor query and shows the test sequence as text gives
// 0; with no terminal, or one that does not answer, there is no console to
// judge and the answer is 1.
int16_t is_ansi_loaded();

// The screen style for a reader: a terminal gets the whole screen, anything
// else plain text. NO_COLOR (set and not empty) turns color off, on a
// terminal too; CLICOLOR_FORCE (set, not empty and not "0") keeps the whole
// screen when standard output is no terminal. Null means unset.
screen_style choose_screen_style(bool out_is_terminal, const char* no_color,
                                 const char* clicolor_force);
// The same for this process: its standard output and environment.
screen_style detect_screen_style();

}  // namespace orph
