#include "data/report.h"

#include <errno.h>

#include <string>

#include "data/test_hooks.h"
#include "data/textfile.h"
#include "platform/base/shown.h"
#include "platform/oserror.h"
#include "platform/output.h"

namespace orph {

namespace {

int g_failed = 0;
// Locks other programs broke or outstayed, each a change that may be lost.
int g_lost = 0;
// Errors whose entry did not reach ORPHAN.ERR (only standard error has them).
int g_unlogged = 0;

// Counts the failure, shows it on standard error and enters it in the
// error log. A log that cannot take the entry adds nothing more: the line
// on standard error already says all the entry would have said.
void count_and_report(const std::string& text) {
  ++g_failed;
  say_on_stderr(text);
  if (!write_log_entry(err_log_file(), text)) ++g_unlogged;
}

}  // namespace

std::string_view report_program;

int failed_writes() { return g_failed; }
int possible_lost_updates() { return g_lost; }
bool every_error_logged() { return g_unlogged == 0; }
void clear_failed_writes() {
  g_failed = 0;
  g_lost = 0;
  g_unlogged = 0;
}

void say_on_stderr(std::string_view line) {
  std::string s;
  if (!report_program.empty()) {
    s = report_program;
    s += ": ";
  }
  s += line;
  s += '\n';
  pf::err_write(s);
}

std::string shown_full_path(std::string_view dos_name) {
  return shown_text(pf::full_path(dos_name));
}

void write_failed(std::string_view dos_name, int err) {
  write_failed(dos_name, pf::error_text(err));
}

void write_failed(std::string_view dos_name, std::string_view reason) {
  count_and_report("Unable to write " + shown_full_path(dos_name) + ": " + std::string(reason));
}

void error_entry_lost(std::string_view dos_name, int err, std::string_view entry) {
  ++g_failed;
  ++g_unlogged;
  say_on_stderr("Unable to write " + shown_full_path(dos_name) + ": " + pf::error_text(err) +
                "; not logged: " + std::string(entry));
}

void read_failed(std::string_view dos_name, std::string_view reason) {
  count_and_report("Unable to read " + shown_full_path(dos_name) + ": " + std::string(reason));
}

void read_failed(std::string_view dos_name, int err) {
  read_failed(dos_name, pf::error_text(err));
}

void update_may_be_lost(std::string_view what, std::string_view lock_path, std::string_view dos_name) {
  ++g_lost;
  count_and_report(std::string(what) + " (" + shown_text(std::string(lock_path)) + "): a change to " +
                   shown_full_path(dos_name) + " may be lost");
}

void stop_cause(std::string_view dos_name, int err) {
  if (err == ENOENT) return;
  const std::string text =
      "Unable to open " + shown_full_path(dos_name) + ": " + pf::error_text(err);
  say_on_stderr(text);
  if (!write_log_entry(err_log_file(), text)) ++g_unlogged;
}

}  // namespace orph
