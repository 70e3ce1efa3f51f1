// The state of one night: a local of the program's entry, handed by
// reference to every phase that reads or changes it.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/config.h"
#include "data/runas.h"
#include "data/world.h"
#include "nightly/help.h"

namespace orph {

// Where the night's report goes and what it has counted. Failures the run
// goes on past are each counted (a run with any gives exit status 2),
// named on standard error and entered in the error log.
struct night_report {
  // The logs; before the configuration is loaded, the current folder's.
  std::string log_path = "ORPHAN.LOG";
  std::string err_path = "ORPHAN.ERR";
  // False in a dry run, which writes no file: no entry reaches a log, and
  // the error log's entries are shown on standard error instead.
  bool on_disk = true;
  // A quiet run, whose standard output stays empty: the error log's
  // entries are also shown on standard error.
  bool errors_on_stderr = false;
  // Called before each entry of ORPHAN.LOG (the status field says
  // "Logging"); empty: nothing.
  std::function<void()> before_log_entry;
  int failed = 0;    // failed writes and reads
  int lost = 0;      // of these, locks another program broke or outstayed
  int unlogged = 0;  // errors whose entry did not reach ORPHAN.ERR
  // The locks that could not be made, each reported once a run.
  std::vector<std::string> refused_locks;
};

// The census of PLAYER.DAT.
struct census_counts {
  int32_t warriors = 0;  // records, a trailing partial one counted
  int32_t npc = 0;
  int32_t x = 0;         // unused records
  int64_t kids = 0;
  bool whole = true;     // false once a read of the census failed: no log line
};

// What the examination decided tonight, for the summary line and the dry
// run's totals: the records judged (every one but an unused record, NPC
// records included), the bribes paid (in a dry run: that would be paid),
// the players who lose children and how many they lose.
struct examination_tally {
  int32_t judged = 0;
  int32_t bribes = 0;
  int32_t players_taken = 0;
  int64_t kids_taken = 0;
  // The dry run's look at the orphanage: the total before the night, and
  // the room left in it as the night's removals would fill it (the
  // transfer takes children up to 32767 and gives the rest back).
  bool total_known = false;
  int32_t total_before = 0;
  int32_t room = 0;
};

struct night_run {
  // -n and -q. A dry run judges every player as the night would and says
  // what the night would do; it lowers no fund, queues nothing, mails no
  // one and writes no file.
  run_options options;
  // The account the night works as (data/runas.h).
  run_as account;
  configrec config;
  // The shared files' names, composed from config (set_config).
  world_files files;
  night_report report;
  census_counts census;
  examination_tally tally;
  // Children moved into the orphanage by this run.
  int32_t newkids = 0;
  // The orphanage's total as the night last read or wrote it; nullopt
  // while unknown (not read yet, or ORPHAN.DAT unreadable).
  std::optional<int16_t> total;
  // False once the queue of an earlier night could be neither deleted nor
  // emptied: tonight then queues nothing into it and applies nothing from
  // it, since its old records would be applied a second time.
  bool queue_usable = true;
  // True from the census to the closing line: the phases show players'
  // names, the only text that can hold a pause code, between short holds
  // of the locks other nodes wait for; an unattended night never stops
  // there for a key.
  bool phases_running = false;
  // Set once the summary line is out, so that a night that stops later
  // does not give it twice.
  bool summary_given = false;
  // Set once LORD's and the add-on's folders are entered (held, worked in
  // as their owner): only then may a stopped night read the total to say it.
  bool world_entered = false;

  bool dry_run() const { return options.dry_run; }
  bool quiet() const { return options.quiet && !options.dry_run; }
};

// Takes c as the night's configuration: the shared files' names and the
// logs' names follow it.
inline void set_config(night_run& run, const configrec& c) {
  run.config = c;
  run.files = world_of(c);
  run.report.log_path = run.files.log();
  run.report.err_path = run.files.err_log();
}

}  // namespace orph
