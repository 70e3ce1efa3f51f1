/*
 * Reads blocks of player records under the file's lock, and turns failures to reach or change them
 * into reports or a stop of the night. What a failure costs depends on where it falls: without a
 * lock or file the block at record 0 ends the program, while a later block is reported and
 * skipped. Changes to single records run under a lock the caller already holds.
 */
#include "nightly/players.h"

#include <errno.h>

#include <algorithm>
#include <string>

#include "console/color.h"
#include "console/keys.h"
#include "nightly/summary.h"
#include "nightly/report.h"
#include "platform/base/format.h"
#include "platform/base/shown.h"

namespace orph {

// An open that failed for another reason than a missing file is followed
// by that reason.
void player_file_missing(night_run& run, const std::string& path, int err) {
  const std::string msg = str_printf("LORD PLAYER File Not Found! (%s)", shown_text(path).c_str());
  pl(msg);
  err_log(run.report, msg);
  stop_cause(run.report, path, err);
  stop_program(run, 1);
}

void stop_unless_player_lock(night_run& run, const night_lock& hold) {
  if (hold.held()) return;
  say_on_stderr("PLAYER.DAT cannot be locked; the night stops");
  stop_program(run, 1);
}

namespace {

// The records read from the file in one call: a block larger than this is
// read in several.
constexpr int32_t read_ahead_records = 1024;

}  // namespace

std::optional<player_block> read_players_locked(night_run& run, int32_t first, int32_t count,
                                                pf::open_mode mode, int& failed_in_a_row,
                                                int max_failed) {
  const std::string path = run.files.player();
  // Declared before f, so f is destroyed first, while the lock object still exists.
  const night_lock hold(run.report, path);
  // Must come before the nullopt return below, or a first block without its lock would look like a
  // later one and the night would go on.
  if (first == 0) stop_unless_player_lock(run, hold);
  if (!hold.held()) return std::nullopt;
  auto f = pf::open_file(path, mode);
  if (!f) {
    if (first == 0) player_file_missing(run, path, errno);
    read_failed(run.report, path, errno);
    return std::nullopt;
  }
  // The hint is capped at 1024 records: a count of 3000 asks for 1024 records' bytes, a count of
  // 200 for 200.
  f->read_ahead(static_cast<size_t>(std::min(count, read_ahead_records)) * lord_user_size);
  return read_player_block(*f, first, count, failed_in_a_row, max_failed, hold.block_until());
}

// Each fault other than none adds one to the report's failed count, so call it once per change.
void report_change_fault(night_run& run, const std::string& ppath, int16_t n, const rec_changed& c) {
  switch (c.fault) {
    case rec_fault::none: break;
    case rec_fault::not_a_number:
      read_failed(run.report, ppath, str_printf("record %d is not a record number", n));
      break;
    case rec_fault::not_opened:
    case rec_fault::unread: read_failed(run.report, ppath, c.error); break;
    case rec_fault::gone:
      read_failed(run.report, ppath, str_printf("record %d is no longer in the file", n));
      break;
    case rec_fault::unwritten: write_failed(run.report, ppath, c.error); break;
  }
}

// The result is returned even after a fault is reported; callers must not report it again.
rec_changed change_player_locked(night_run& run, const std::string& ppath, int16_t n,
                                 const std::function<bool(LORD_USER_REC&)>& change) {
  const rec_changed c = change_warrior_locked(ppath, n, change);
  report_change_fault(run, ppath, n, c);
  return c;
}

}  // namespace orph
