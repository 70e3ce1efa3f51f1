#include "console/envdetect.h"

#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/output.h"
#include "platform/screen.h"

namespace orph {

constinit os_detected os_found;
const char* const t_os_name[5] = {"DOS", "OS/2 DOS", "DESQview", "Windows Standard",
                                  "Windows Enhanced"};

namespace {

// Bits of t_os_type.
constexpr int16_t os_dos = 1, os_os2 = 2, os_desqview = 4, os_win_std = 8, os_win_enh = 16;

}  // namespace

env_probes system_probes() {
  return env_probes{pf::dos_version, pf::int2f, pf::desqview_probe};
}

// Finds every environment the probes report, records their versions and
// picks t_os by precedence: OS/2, DESQview, Windows enhanced, Windows
// standard, DOS.
void get_os(const env_probes& probes) {
  os_found.t_os = 0;
  os_found.t_os_type = 0;
  for (auto& v : os_found.t_os_ver) v = {0, 0};

  pf::dos_version_t dv = probes.dos_version();
  if (dv.maj < 10) {
    os_found.t_os_ver[0] = {static_cast<int16_t>(dv.maj), static_cast<int16_t>(dv.min)};
    os_found.t_os_type |= os_dos;
  } else {
    // A DOS box under OS/2 reports ten times the OS/2 major version.
    os_found.t_os_type |= os_os2;
    os_found.t_os_ver[1] = {static_cast<int16_t>(dv.maj / 10), static_cast<int16_t>(dv.min)};
  }

  if (probes.int2f(0x4680) == 0) {
    os_found.t_os_type |= os_win_std;
    os_found.t_os_ver[3] = {3, 0};
  } else {
    uint16_t ax = probes.int2f(0x1600);
    uint8_t al = static_cast<uint8_t>(ax & 0xFF), ah = static_cast<uint8_t>(ax >> 8);
    if (al != 0x00 && al != 0x80 && al != 0x01 && al != 0xFF) {
      os_found.t_os_type |= os_win_enh;
      os_found.t_os_ver[4] = {al, ah};
    }
  }

  pf::desq_answer dq = probes.desqview();
  if (dq.al != 0xFF) {
    os_found.t_os_type |= os_desqview;
    os_found.t_os_ver[2] = {dq.bh, dq.bl};
  }

  if (os_found.t_os_type & os_dos) os_found.t_os = 0;
  if (os_found.t_os_type & os_win_std) os_found.t_os = 3;
  if (os_found.t_os_type & os_win_enh) os_found.t_os = 4;
  if (os_found.t_os_type & os_desqview) os_found.t_os = 2;
  if (os_found.t_os_type & os_os2) os_found.t_os = 1;
}

void get_os() { get_os(system_probes()); }

int t_slice_interrupt(int16_t os) {
  switch (os) {
    case 1:
    case 3:
    case 4:
      return 0x2F;
    case 2:
      return 0x15;
    default:
      return 0;
  }
}

// Gives the processor back when a multitasker was found; plain DOS (and
// any unknown value) does nothing.
void t_slice() {
  if (t_slice_interrupt(os_found.t_os) != 0) pf::yield_slice();
}

void goto_rc(int16_t row, int16_t col) {
  pf::out_flush();
  pf::tty_goto(row, col);
}

// The cursor position, or (-1, -1) when the terminal gives none.
void get_rc(int16_t& row, int16_t& col) {
  int r = 0, c = 0;
  if (pf::tty_cursor(r, c)) {
    row = static_cast<int16_t>(r);
    col = static_cast<int16_t>(c);
  } else {
    row = -1;
    col = -1;
  }
}

// Sends the cursor-home sequence to the terminal device itself from a
// position away from home: only a terminal that interprets it brings the
// cursor to (0, 0). One that answers with another position printed the
// six characters as text, and they are wiped out again. A terminal that
// gives no position (none there, or silent) cannot be judged: the answer
// is then 1, and nothing is written when even the first question went
// unanswered. The cursor goes back to where it was.
int16_t is_ansi_loaded() {
  int16_t saved_row = 0, saved_col = 0;
  get_rc(saved_row, saved_col);
  if (saved_row < 0 || saved_col < 0) return 1;
  goto_rc(15, 15);
  pf::tty_write("\x1b[0;0H");
  int16_t row = 0, col = 0;
  get_rc(row, col);
  const bool judged = row >= 0 && col >= 0;
  const int16_t answer = (!judged || (row == 0 && col == 0)) ? 1 : 0;
  if (!answer) pf::tty_write("\b\b\b\b\b\b      \b\b\b\b\b\b");
  goto_rc(saved_row, saved_col);
  return answer;
}

namespace {

bool set_and_not_empty(const char* v) { return v != nullptr && v[0] != '\0'; }

}  // namespace

screen_style choose_screen_style(bool out_is_terminal, const char* no_color,
                                 const char* clicolor_force) {
  const bool forced = set_and_not_empty(clicolor_force) && std::strcmp(clicolor_force, "0") != 0;
  screen_style s;
  s.layout = out_is_terminal || forced;
  s.color = s.layout && !set_and_not_empty(no_color);
  return s;
}

screen_style detect_screen_style() {
  return choose_screen_style(pf::stdout_is_terminal(), std::getenv("NO_COLOR"),
                             std::getenv("CLICOLOR_FORCE"));
}

}  // namespace orph
