// The nightly program's entry, day gate and status field.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nightly/run.h"

namespace orph {

// Writes text into the status field at column 31, row 2: "`!%-35.35s".
void status(std::string_view text);

// The action codes of the color-code layer (1..6); other values do nothing.
void event(int16_t n);

// The day gate and the night's phases in their fixed order; run.account is
// the account the night works as (data/runas.h).
void nightly_event(night_run& run);

// How a night ended, for its summary line.
enum class night_end { finished, stopped, not_begun };

// The night's summary line: the players judged, the bribes, the children
// taken and the orphanage's total (total_now; unknown when nullopt), as
// the log has them; a night that stopped, or did not begin, says so.
std::string night_summary(const night_run& run, night_end end, std::optional<int16_t> total_now);

// The dry run (kidsweep --dry-run): census and examination that say what
// the night would do, writing no file and recording no day.
void dry_run_night(night_run& run);

// The stop of a night that cannot go on (or begin): every lock released
// (each release reported), the summary line given, the screen flushed, the
// terminal restored, and the program ended with status.
[[noreturn]] void stop_program(night_run& run, int status);

// The whole program: start-up, gate, night, closing line, with `user` the
// value of --user ("" when not given; taken off the command line before).
// Returns the exit status.
int kidsweep_main(int argc, char** argv, const std::string& user);

}  // namespace orph
