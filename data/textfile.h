// Text lines, file existence and the two logs.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/path.h"

namespace orph {

// Appends s and CR LF to fn, creating fn when missing. Over a final Ctrl-Z
// the line replaces the mark; otherwise it goes out as one append-mode
// write, so that two programs appending at once keep both lines whole.
// s may hold several lines joined by CR LF (a letter, a list entry): they
// go out in that one write, so no other writer comes between them.
// True when the line was written; false with errno telling why. A file
// that exists but cannot be opened for reading and writing is not written
// at all (its last byte could not be checked for the mark). The file is
// taken to be most often new (a letter): where its folder's listing is kept
// by change notifications, a name the listing has in no case is created at
// once, without first trying to open it.
bool add_line(std::string_view fn, std::string_view s);

// 1 when at least one regular file matches s (DOS wildcards allowed).
int16_t exist(std::string_view s);

// Dated entries "MM/DD/YY : s" in "%sORPHAN.LOG" / "%sORPHAN.ERR" of or_dir,
// after the two header lines when the log does not exist yet. An entry
// that cannot be written is a failed write (data/report.h); for the error
// log the lost entry is shown on standard error with the reason.
void log(std::string_view s);
void err_log(std::string_view s);

// Where this run's log entries go. logs_on_disk false (a dry run, which
// writes no file): no entry reaches ORPHAN.LOG or ORPHAN.ERR, and the
// entries of the error log are shown on standard error instead.
// errors_on_stderr (a quiet run, whose standard output stays empty): the
// entries of the error log are also shown on standard error, so that the
// run's report still names every error.
extern bool logs_on_disk;
extern bool errors_on_stderr;

// The logs' names: "%sORPHAN.LOG" / "%sORPHAN.ERR" with or_dir as it is now.
std::string log_file();
std::string err_log_file();

// Writes one dated entry (with the header first when the log is missing)
// and reports nothing; false with errno when it was not written.
bool write_log_entry(const std::string& path, std::string_view s);

// The nightly program shows "Logging" in its status field before each log
// entry; it sets this hook at start.
extern void (*log_status_hook)();

// The entry prefix for a date: "MM/DD/YY : ".
std::string log_prefix(const pf::dos_date& d);

// The two header lines that begin every log.
std::string_view log_header_line1();
std::string_view log_header_line2();

}  // namespace orph
