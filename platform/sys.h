// Process services: the environment probes that stand in for the DOS and
// multitasker interrupts, the program's own file, signals and exit.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pf {

// The DOS version the program reports: on this platform the kernel's
// major.minor release.
struct dos_version_t {
  int maj;
  int min;
};
dos_version_t dos_version();
// Pure: major.minor from the start of a kernel release text
// ("6.1.0-18-amd64" gives 6.1); parts that are missing count 0.
dos_version_t parse_release(std::string_view release);

// The multiplex interrupt (0x2F): returns AX after the call. No multitasker
// answers here, so AX comes back as it went in.
uint16_t int2f(uint16_t ax);

// The DESQview probe (set date with AL=1, CX='DE', DX='SQ'): AL 0xFF means
// no DESQview; otherwise BH.BL is its version.
struct desq_answer {
  uint8_t al;
  uint8_t bh;
  uint8_t bl;
};
desq_answer desqview_probe();

// Path of the running program's own file.
std::string self_path();

// Calls `on_signal` (which must be async-signal-safe) when SIGINT, SIGTERM
// or SIGHUP arrives, restores the terminal, then ends the process by the
// same signal.
void on_fatal_signal(void (*on_signal)());

// Calls `tick` (which must be async-signal-safe) about once a second from
// now on, from a timer's signal (SIGALRM): calls it interrupts go on
// (SA_RESTART), and the fatal signals wait while it runs. A second call
// only changes the function.
void every_second(void (*tick)() noexcept);

// Flushes standard output, restores the terminal and ends the process.
[[noreturn]] void exit_program(int status);

}  // namespace pf
