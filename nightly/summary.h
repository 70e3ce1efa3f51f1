// The night's summary line, at the end of every night, and the stop of a
// night that cannot go on.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "nightly/run.h"

namespace orph {

// How a night ended, for its summary line.
enum class night_end { finished, stopped, not_begun };

// The night's summary line: the players judged, the bribes, the children
// taken and the orphanage's total (total_now; unknown when nullopt), as
// the log has them; a night that stopped, or did not begin, says so.
std::string night_summary(const night_run& run, night_end end, std::optional<int16_t> total_now);

// Gives the summary line once a run (none in a dry run): in a quiet run
// only when the night did not go well.
void give_summary(night_run& run, night_end end, bool went_well);

// The stop of a night that cannot go on (or begin): every lock released
// (each release reported), the summary line given, the screen flushed, the
// terminal restored, and the program ended with status.
[[noreturn]] void stop_program(night_run& run, int status);

}  // namespace orph
