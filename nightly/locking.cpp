#include "nightly/locking.h"

#include <algorithm>
#include <string>

#include "nightly/report.h"
#include "platform/base/format.h"
#include "platform/base/shown.h"
#include "platform/clock.h"

namespace orph {

namespace {

// The lock cannot be made: reported once per lock a run (the access it
// guards does not happen, each time).
void report_refused_once(night_report& r, const lock_hold& h) {
  const char* reason = nullptr;
  switch (h.refused) {
    case lock_refusal::none:
    case lock_refusal::no_name: return;
    case lock_refusal::path_too_long: reason = "lock path too long; not used"; break;
    case lock_refusal::too_many: reason = "too many locks held; not used"; break;
    case lock_refusal::not_a_file: reason = "not a file; the access it guards is not made"; break;
    case lock_refusal::held_a_minute:
      reason = "held by another program for a minute; the access it guards is not made";
      break;
    case lock_refusal::system: break;
  }
  auto& seen = r.refused_locks;
  if (std::find(seen.begin(), seen.end(), h.path) != seen.end()) return;
  seen.push_back(h.path);
  if (reason != nullptr)
    write_failed(r, h.path, reason);
  else
    write_failed(r, h.path, h.error);
}

// A take-over or a long wait, once the lock is ours. A holder that has
// ended changed nothing after it; one that only stopped changing its lock
// may still be at work on the file.
void report_taken(night_report& r, const lock_hold& h, std::string_view guarded) {
  const char* how = h.took_over == lock_takeover::holder_ended
                        ? "Lock of a program that has ended, taken over"
                        : "Lock held too long, taken over";
  if (h.outstayed)
    update_may_be_lost(r, how, h.path, guarded);
  else if (h.took_over != lock_takeover::none)
    err_log(r, str_printf("%s (%s)", how, shown_text(h.path).c_str()));
  else if (h.waited_ms > lock_stale_after_ms)
    err_log(r, str_printf("Waited %.1f s for a lock held by another program (%s)",
                          static_cast<double>(h.waited_ms) / 1000.0, shown_text(h.path).c_str()));
}

const char* release_message(pf::lock_release how) {
  switch (how) {
    case pf::lock_release::changed: return "Lock taken over by another program, left in place";
    case pf::lock_release::emptied: return "Lock emptied by another program, left in place";
    case pf::lock_release::missing: return "Lock deleted by another program while held";
    case pf::lock_release::removed:
    case pf::lock_release::failed: break;
  }
  return "";
}

}  // namespace

void report_lock_take(night_report& r, const lock_hold& h, std::string_view file_name) {
  if (h.slot < 0)
    report_refused_once(r, h);
  else
    report_taken(r, h, file_name);
}

// A lock that could not be deleted stays behind for other nodes to take
// over: a failed write of this run. One another program emptied, replaced
// or deleted while it was held did not keep that program out: a change to
// the file it guards may be lost.
void report_lock_release(night_report& r, const lock_released& rel) {
  if (!rel.released || rel.how == pf::lock_release::removed) return;
  if (rel.how == pf::lock_release::failed)
    write_failed(r, rel.path, rel.error);
  else
    update_may_be_lost(r, release_message(rel.how), rel.path, rel.guarded);
}

night_lock::night_lock(night_report& report, std::string_view file_name)
    : report_(report), hold_(get_access_hard(file_name)) {
  block_until_ = pf::now_ms() + (hold_.remote ? remote_block_ms : local_block_ms);
  report_lock_take(report_, hold_, file_name);
}

void night_lock::release() { report_lock_release(report_, unlock_file(hold_)); }

void release_locks_at_stop(night_report& report) {
  for (const lock_released& rel : release_every_lock()) report_lock_release(report, rel);
}

}  // namespace orph
