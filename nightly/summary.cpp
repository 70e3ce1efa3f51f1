// The night's summary line and its stop.
#include "nightly/summary.h"

#include <optional>
#include <string>

#include "console/color.h"
#include "console/keys.h"
#include "data/orphanage.h"
#include "nightly/locking.h"
#include "platform/base/format.h"
#include "platform/output.h"
#include "platform/sys.h"

namespace orph {

std::string night_summary(const night_run& run, night_end end, std::optional<int16_t> total_now) {
  std::string total = total_now ? str_printf("%d in the orphanage", *total_now)
                                : std::string("the orphanage's total unknown");
  const char* how = end == night_end::finished  ? ""
                    : end == night_end::stopped ? " (the night stopped)"
                                                : " (the night did not begin)";
  std::string s = str_printf("Summary%s: %d players judged, %d bribes, %d children taken, %s", how,
                             run.tally.judged, run.tally.bribes, run.newkids, total.c_str());
  // Locks other programs broke or outstayed: the totals above may not be
  // what is on disk.
  if (const int lost = run.report.lost; lost > 0)
    s += str_printf("; %d lock%s broken or outstayed by another program, changes may be lost", lost,
                    lost == 1 ? "" : "s");
  return s;
}

// The summary line, on standard output: at the end of every night, and in
// a quiet run only when the night did not go well (then after the errors
// on standard error). The colours are reset after it, the last thing the
// night writes.
void give_summary(night_run& run, night_end end, bool went_well) {
  if (run.summary_given || run.dry_run()) return;
  run.summary_given = true;
  if (run.quiet()) {
    if (went_well) return;
    pf::set_out_sink({});
  }
  // The total the night last read, else, for a night that stopped, the
  // one on disk now (looked at only in folders the night has entered).
  std::optional<int16_t> total = run.total;
  if (!total && end != night_end::finished && run.world_entered) total = total_on_disk(run.files.total());
  pl("`2" + night_summary(run, end, total));
  reset_colors();
  pf::out_flush();
}

// A night that stopped (status 1), past its start or before it began,
// still ends with its summary.
void stop_program(night_run& run, int status) {
  release_locks_at_stop(run.report);
  give_summary(run, run.phases_running ? night_end::stopped : night_end::not_begun, false);
  pf::exit_program(status);
}

}  // namespace orph
