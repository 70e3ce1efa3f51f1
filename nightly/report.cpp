#include "nightly/report.h"

#include <errno.h>

#include <string>
#include <utility>

#include "data/textfile.h"
#include "nightly/help.h"
#include "platform/base/shown.h"
#include "platform/oserror.h"
#include "platform/output.h"
#include "platform/path.h"

namespace orph {

namespace {

// Enters text in the error log; false (errno kept) when it did not get
// there. A run that writes no file has it shown instead.
bool enter_error(const night_report& r, std::string_view text) {
  if (!r.on_disk) return true;
  return write_log_entry(r.err_path, text);
}

// Counts the failure, shows it on standard error and enters it in the
// error log. A log that cannot take the entry adds nothing more: the line
// on standard error already says all the entry would have said.
void count_and_report(night_report& r, const std::string& text) {
  ++r.failed;
  say_on_stderr(text);
  if (!enter_error(r, text)) ++r.unlogged;
}

}  // namespace

bool every_error_logged(const night_report& r) { return r.unlogged == 0; }

void say_on_stderr(std::string_view line) {
  std::string s(sweep_program);
  s += ": ";
  s += line;
  s += '\n';
  pf::err_write(s);
}

std::string shown_full_path(std::string_view dos_name) {
  return shown_text(pf::full_path(dos_name));
}

void write_failed(night_report& r, std::string_view dos_name, int err) {
  write_failed(r, dos_name, pf::error_text(err));
}

void write_failed(night_report& r, std::string_view dos_name, std::string_view reason) {
  count_and_report(r, "Unable to write " + shown_full_path(dos_name) + ": " + std::string(reason));
}

void read_failed(night_report& r, std::string_view dos_name, std::string_view reason) {
  count_and_report(r, "Unable to read " + shown_full_path(dos_name) + ": " + std::string(reason));
}

void read_failed(night_report& r, std::string_view dos_name, int err) {
  read_failed(r, dos_name, pf::error_text(err));
}

void update_may_be_lost(night_report& r, std::string_view what, std::string_view lock_path,
                        std::string_view dos_name) {
  ++r.lost;
  count_and_report(r, std::string(what) + " (" + shown_text(std::string(lock_path)) +
                          "): a change to " + shown_full_path(dos_name) + " may be lost");
}

void stop_cause(night_report& r, std::string_view dos_name, int err) {
  if (err == ENOENT) return;
  const std::string text =
      "Unable to open " + shown_full_path(dos_name) + ": " + pf::error_text(err);
  say_on_stderr(text);
  if (!enter_error(r, text)) ++r.unlogged;
}

void log(night_report& r, std::string_view s) {
  if (!r.on_disk) return;
  if (r.before_log_entry) r.before_log_entry();
  if (!write_log_entry(r.log_path, s)) write_failed(r, r.log_path, errno);
}

void log_batch::add(std::string line) {
  if (!report_.on_disk) return;
  if (report_.before_log_entry) report_.before_log_entry();
  lines_.push_back(std::move(line));
}

void log_batch::write() {
  if (lines_.empty()) return;
  if (!write_log_entries(report_.log_path, lines_)) write_failed(report_, report_.log_path, errno);
  lines_.clear();
}

void err_log(night_report& r, std::string_view s) {
  if (!r.on_disk || r.errors_on_stderr) say_on_stderr(s);
  if (!r.on_disk) return;
  if (write_log_entry(r.err_path, s)) return;
  const int err = errno;
  ++r.failed;
  ++r.unlogged;
  say_on_stderr("Unable to write " + shown_full_path(r.err_path) + ": " + pf::error_text(err) +
                "; not logged: " + std::string(s));
}

}  // namespace orph
