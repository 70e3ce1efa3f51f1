#include "nightly/sweep_config.h"

#include <errno.h>

#include <string>

#include "console/color.h"
#include "console/keys.h"
#include "data/config.h"
#include "data/textfile.h"
#include "nightly/summary.h"
#include "nightly/report.h"
#include "platform/base/shown.h"
#include "platform/file.h"
#include "platform/oserror.h"

namespace orph {

void find_config(night_run& run) {
  const cfg_load load = load_config(config_name);
  if (load.state == cfg_state::record || load.state == cfg_state::empty) {
    set_config(run, load.record);
    return;
  }
  if (load.state == cfg_state::unreadable && load.opened) {
    // There but not readable: nothing of it is taken, and the gate saves
    // nothing over it (a record decoded from a failed read would replace
    // both directories with zeros).
    pl("Unable to read ORPHAN.CFG!  The night is not run.");
    read_failed(run.report, config_name, load.error);
    stop_program(run, 1);
  }
  // Not there, no file, or a file that would not open.
  const std::string msg = std::string("Config File Not Found!   (") + config_name + ")";
  err_log(run.report, msg);
  pl(msg);
  say_on_stderr(std::string("Config File Not Found!   (") + config_name + "), searched in " +
                shown_text(pf::current_dir()));
  stop_cause(run.report, config_name, load.error);
  stop_program(run, 1);
}

namespace {

enum class copy_result { written, missing, failed };

// Writes the record over the start of one existing copy. A copy that is not
// there is skipped without a word (copies are never created here); any
// other failure is a failed write.
copy_result write_copy(night_report& report, const std::string& name, const cfg_image& img) {
  auto f = pf::open_file(name, pf::open_mode::write);
  if (!f) {
    if (errno == ENOENT) return copy_result::missing;
    write_failed(report, name, errno);
    return copy_result::failed;
  }
  if (!write_config_image(f, img)) {
    write_failed(report, name, errno);
    return copy_result::failed;
  }
  return copy_result::written;
}

}  // namespace

// The current directory's copy is the one the next run reads its gate
// from, so it is written first and must take the record: when it cannot,
// the other copies are left as they are and the gate does not hold.
bool save_config(night_run& run, config_copies which) {
  const cfg_image img = image_of(run.config);
  const std::string or_copy = config_copy_name(run.config.or_dir);
  const std::string lord_copy = config_copy_name(run.config.lord_dir);

  const bool gate_copy_there = exist(config_name) != 0;
  bool held = false;
  if (gate_copy_there && which != config_copies::others) {
    held = write_copy(run.report, config_name, img) == copy_result::written;
    if (!held) {
      err_log(run.report, "Unable to Save ORPHAN.CFG!");
      return false;
    }
  }
  if (which == config_copies::start_folder) return held;
  bool any = held;
  bool all_taken = true;
  for (const std::string& copy : {or_copy, lord_copy}) {
    if (gate_copy_there && pf::same_file(copy, config_name)) continue;
    const copy_result r = write_copy(run.report, copy, img);
    any |= r == copy_result::written;
    all_taken &= r != copy_result::failed;
  }
  if (which == config_copies::others) return all_taken;
  if (!gate_copy_there) held = any;
  if (!held) err_log(run.report, "Unable to Save ORPHAN.CFG!");
  return held;
}

}  // namespace orph
