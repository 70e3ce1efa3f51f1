// The nightly program's entry and day gate.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nightly/run.h"
#include "nightly/status.h"
#include "nightly/summary.h"

namespace orph {

// The day gate and the night's phases in their fixed order; run.account is
// the account the night works as (data/runas.h).
void nightly_event(night_run& run);

// The dry run (kidsweep --dry-run): census and examination that say what
// the night would do, writing no file and recording no day.
void dry_run_night(night_run& run);

// The whole program: start-up, gate, night, closing line, with `user` the
// value of --user ("" when not given; taken off the command line before).
// Returns the exit status.
int kidsweep_main(int argc, char** argv, const std::string& user);

}  // namespace orph
