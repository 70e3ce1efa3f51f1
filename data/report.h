// Failures of the nightly program that the run goes on past: each one is
// counted (a run with any gives exit status 2), named on standard error by
// the file's full path and the system's reason, and entered in the error
// log as a dated line with the same text, where that log can be written.
#pragma once
#include <string>
#include <string_view>

namespace orph {

// Failed writes since the start of the run.
int failed_writes();
// Of these, the locks another program broke or outstayed (see
// update_may_be_lost).
int possible_lost_updates();
// True while every error reported so far has its entry in ORPHAN.ERR.
bool every_error_logged();

// A write, create or delete of the file dos_name failed with errno err (or
// for the reason given as text): counted, one line on standard error
// "<program>: Unable to write <path>: <reason>", and the same text in
// ORPHAN.ERR.
void write_failed(std::string_view dos_name, int err);
void write_failed(std::string_view dos_name, std::string_view reason);

// A lock that guards dos_name was broken or outstayed by another program:
// emptied, replaced or deleted while this program held it, or taken over
// from a holder not known to have ended, after it stood unchanged for
// three seconds. A change to the file may be lost (the other program's or
// this one's): counted as a failed write, one line on standard error
// "<program>: <what> (<lock>): a change to <path> may be lost", and the
// same text in ORPHAN.ERR.
void update_may_be_lost(std::string_view what, std::string_view lock_path, std::string_view dos_name);

// An entry of the error log itself could not be written: counted, and one
// line on standard error with the path, the reason and the lost entry.
void error_entry_lost(std::string_view dos_name, int err, std::string_view entry);

// A read the night needed failed (the queue, a player record): counted and
// reported like a failed write, with "read" in the line.
void read_failed(std::string_view dos_name, std::string_view reason);
void read_failed(std::string_view dos_name, int err);

// The cause behind a stop whose message says "Not Found": when the open
// failed for another reason than a missing file, "Unable to open <path>:
// <reason>" goes to standard error and ORPHAN.ERR. Not counted: the stop
// gives the status.
void stop_cause(std::string_view dos_name, int err);

// One plain line on standard error, prefixed "<program>: " (report_program).
void say_on_stderr(std::string_view line);

// The full path dos_name resolves to (pf::full_path) as every message names
// it: its control bytes as '?' (platform/base/shown.h), so that a folder
// of the configuration, or a name in one, cannot drive the terminal that
// reads standard error or break a log line. The file is still opened by
// its own bytes; only the message's text differs.
std::string shown_full_path(std::string_view dos_name);

// The name of the running program that begins each of these lines
// ("KIDSWEEP"): the program sets it at start. Empty: the lines begin with
// the message itself.
extern std::string_view report_program;

}  // namespace orph
