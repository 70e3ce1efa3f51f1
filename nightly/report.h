// Failures of the nightly program that the run goes on past: each one is
// counted (a run with any gives exit status 2), named on standard error by
// the file's full path and the system's reason, and entered in the error
// log as a dated line with the same text, where that log can be written.
// The logs themselves: ORPHAN.LOG and ORPHAN.ERR of the add-on's folder.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "nightly/run.h"

namespace orph {

// True while every error reported so far has its entry in ORPHAN.ERR.
bool every_error_logged(const night_report& r);

// A write, create or delete of the file dos_name failed with errno err (or
// for the reason given as text): counted, one line on standard error
// "KIDSWEEP: Unable to write <path>: <reason>", and the same text in
// ORPHAN.ERR.
void write_failed(night_report& r, std::string_view dos_name, int err);
void write_failed(night_report& r, std::string_view dos_name, std::string_view reason);

// A lock that guards dos_name was broken or outstayed by another program:
// emptied, replaced or deleted while this program held it, or taken over
// from a holder not known to have ended, after it stood unchanged for
// three seconds. A change to the file may be lost (the other program's or
// this one's): counted as a failed write, one line on standard error
// "KIDSWEEP: <what> (<lock>): a change to <path> may be lost", and the
// same text in ORPHAN.ERR.
void update_may_be_lost(night_report& r, std::string_view what, std::string_view lock_path,
                        std::string_view dos_name);

// A read the night needed failed (the queue, a player record): counted and
// reported like a failed write, with "read" in the line.
void read_failed(night_report& r, std::string_view dos_name, std::string_view reason);
void read_failed(night_report& r, std::string_view dos_name, int err);

// The cause behind a stop whose message says "Not Found": when the open
// failed for another reason than a missing file, "Unable to open <path>:
// <reason>" goes to standard error and ORPHAN.ERR. Not counted: the stop
// gives the status.
void stop_cause(night_report& r, std::string_view dos_name, int err);

// A dated entry in ORPHAN.LOG (after its header when the log is new). An
// entry that cannot be written is a failed write.
void log(night_report& r, std::string_view s);
// Entries of ORPHAN.LOG gathered and written in one append (write), so
// that a block of work costs one write of the log, not one per line. Each
// add() shows what log() shows before an entry ("Logging"); a write that
// fails is one failed write.
class log_batch {
 public:
  explicit log_batch(night_report& r) : report_(r) {}
  void add(std::string line);
  void write();

 private:
  night_report& report_;
  std::vector<std::string> lines_;
};

// A dated entry in ORPHAN.ERR. The error log cannot report its own
// failure into itself: a lost entry goes to standard error with the reason.
void err_log(night_report& r, std::string_view s);

// One plain line on standard error, prefixed "KIDSWEEP: ".
void say_on_stderr(std::string_view line);

// The full path dos_name resolves to (pf::full_path) as every message names
// it: its control bytes as '?' (platform/base/shown.h), so that a folder
// of the configuration, or a name in one, cannot drive the terminal that
// reads standard error or break a log line. The file is still opened by
// its own bytes; only the message's text differs.
std::string shown_full_path(std::string_view dos_name);

}  // namespace orph
