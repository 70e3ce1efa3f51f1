// Detection of the multitasker and of the ANSI driver (nightly program).
#pragma once
#include <cstdint>
#include <functional>

#include "platform/sys.h"

namespace orph {

struct ts_os_ver {
  int16_t maj;
  int16_t min;
};

extern int16_t t_os;
extern int16_t t_os_type;
extern ts_os_ver t_os_ver[5];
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

int16_t is_ansi_loaded();

}  // namespace orph
