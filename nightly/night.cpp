// The nightly program's entry, its once-per-day gate, the fixed order of the
// night's phases, the status field and the handler of the action codes.
#include "nightly/night.h"

#include <errno.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "console/color.h"
#include "console/envdetect.h"
#include "console/info_request.h"
#include "platform/base/format.h"
#include "platform/base/shown.h"
#include "console/keys.h"
#include "data/config.h"
#include "data/lock.h"
#include "data/runas.h"
#include "data/textfile.h"
#include "nightly/census.h"
#include "nightly/fitness.h"
#include "nightly/help.h"
#include "nightly/locking.h"
#include "nightly/players.h"
#include "nightly/report.h"
#include "nightly/sweep_config.h"
#include "nightly/transfer.h"
#include "platform/clock.h"
#include "platform/dirindex.h"
#include "platform/drive.h"
#include "platform/file.h"
#include "platform/oserror.h"
#include "platform/output.h"
#include "platform/tty.h"

namespace orph {

// Deletes the night's queue after the transfer. The delete is made under
// the queue's lock so that it cannot pull the file away from another
// program that is just using it.
static void remove_queue(night_run& run) {
  const std::string q = run.files.queue();
  const night_lock hold(run.report, q);
  if (!hold.held()) return;  // reported: the queue stays where it is
  if (exist(q) && !pf::remove_file(q) && errno != ENOENT) write_failed(run.report, q, errno);
}

// The orphanage's folder must be there before the night begins: every file
// of the add-on lives in it. An empty or_dir is the current directory. A
// folder the night may not list, search or make files in is one it cannot
// use either: every unfit player would be skipped and the day used up.
static void orphanage_folder_check(night_run& run) {
  const cfg_text& or_dir = run.config.or_dir;
  const std::string dir = text_of(or_dir);
  if (!dir.empty() && pf::kind_of(dir) != pf::name_kind::directory) {
    const std::string msg = "Orphanage Directory Not Found! (" + shown_text(dir) + ")";
    pl(msg);
    say_on_stderr(msg + ": " + shown_full_path(dir) + " is no folder; the night is not run");
    err_log(run.report, msg);
    stop_program(run, 1);
  }
  if (const int err = pf::folder_usable(folder_text(or_dir)); err != 0) {
    say_on_stderr("the orphanage's folder " + shown_full_path(folder_text(or_dir)) +
                  " cannot be used: " + pf::error_text(err) + "; the night is not run");
    stop_program(run, 1);
  }
}

// A configured folder on a DOS drive no ORPH_DRIVE_<letter> maps, which
// is no folder where the drive is dropped: the night stops before its
// first lock, naming the folder and the setting, where it would fail on a
// lock file whose path means nothing to the sysop. The current folder's
// ORPHAN.ERR gets the line only when it is there already (the orphanage's
// folder may be the unmapped one).
static void unmapped_drive_check(night_run& run) {
  const std::string text = unmapped_drive_text(run.config);
  if (text.empty()) return;
  const std::string msg = text + "; the night is not run";
  say_on_stderr(msg);
  if (run.report.on_disk && exist("ORPHAN.ERR") != 0) write_log_entry("ORPHAN.ERR", msg);
  stop_program(run, 1);
}

// What the night needs to begin, checked before the day is recorded: a
// night that cannot begin leaves its day unused, so the next start, once
// the sysop has mended it, runs the night. PLAYER.DAT is never written
// without its lock: when that lock cannot be made, the night stops here,
// before its first write.
static void player_file_check(night_run& run) {
  const std::string path = run.files.player();
  const night_lock player_lock(run.report, path);
  if (!player_lock.held()) {
    // A missing folder or file says so first, as the census would have.
    if (!pf::open_file(path, pf::open_mode::read)) player_file_missing(run, path, errno);
    say_on_stderr("PLAYER.DAT cannot be locked; the night is not run");
    stop_program(run, 1);
  }
  // Opened as the examination opens it, for reading and writing.
  if (!pf::open_file(path, pf::open_mode::read_write)) player_file_missing(run, path, errno);
}

// Uses up day d in ORPHAN.CFG, before any work: a night that stops on a
// missing file is not started again on the same day. A day that could not
// be recorded runs no night at all, or the next run would do the same work
// again. `which` says which copies are written now (see save_config).
static void record_the_day(night_run& run, int d, config_copies which = config_copies::all) {
  run.config.firstrun = 1;
  run.config.day = static_cast<int16_t>(d);
  if (!save_config(run, which)) {
    pl("Unable to Save ORPHAN.CFG!");
    say_on_stderr("the day could not be recorded in ORPHAN.CFG; the night is not run");
    stop_program(run, 1);
  }
}

// Before LORD's or the add-on's folder is touched: the account the night
// works as there, and the hold of both folders. A refusal ends the run
// with status 1, before anything in them is read.
static void enter_world_or_stop(night_run& run) {
  const entry e = enter_world(run.account, run.config);
  run.world_entered = e.ok;
  if (e.ok) return;
  say_on_stderr(e.refusal + "; the night is not run");
  stop_program(run, 1);
}

// The census and the examination, the same for a night and a dry run.
static void judge_players(night_run& run) {
  run.phases_running = true;
  color_out.pause_may_wait = [] { return false; };
  num_player(run);
  setup_scr();
  num_players(run);
  process_players(run);
}

// The night's phases after the gate, in their fixed order.
static void run_phases(night_run& run) {
  judge_players(run);

  status("Taking Children");
  take_kids(run);

  status("Performing Clean-Up");
  remove_queue(run);

  // The total as it stands in ORPHAN.DAT; when that could not be read there
  // is no total to report.
  if (run.total)
    log(run.report, str_printf("Total Kids in Orphanage = %d       New Kids = %d", *run.total,
                               run.newkids));
  else
    log(run.report,
        str_printf("Total Kids in Orphanage unknown (ORPHAN.DAT unreadable)  New Kids = %d",
                   run.newkids));
  status("Done!");
  gotoxy(1, 20);
}

void nightly_event(night_run& run) {
  const int d = pf::today().day;
  // The gate: the read of ORPHAN.CFG, the day test and the save are made
  // under one hold of ORPHAN.CFG's lock (ORPHAN.CFX beside it), so that of
  // any number of starts at once, on this machine or another one sharing
  // the folder, exactly one runs the night and the others find the day
  // used up. The record is read again under the lock: the one read at
  // start-up may be older than another start's save.
  night_lock gate(run.report, config_name);
  if (!gate.held()) {
    say_on_stderr("ORPHAN.CFG cannot be locked; the night is not run");
    stop_program(run, 1);
  }
  find_config(run);
  configrec& cfg = run.config;
  pl(str_printf("Todays Date %d (day) - Last Day Executed %d (day)", d, cfg.day));

  if (d != cfg.day) cfg.firstrun = 0;
  if (cfg.firstrun == 1 && run.dry_run()) {
    pl("Done for the day..... (a run now would do nothing; here is what the next night would do)");
  } else if (cfg.firstrun == 1) {
    pl("Done for the day.....");
    return;
  }
  if (run.dry_run()) {
    // Nothing is recorded: the players are judged from the files as they
    // are, each lock held only while a file is read.
    gate.release();
    enter_world_or_stop(run);
    dry_run_night(run);
    return;
  }
  if (!world_needs_switch(run.account, cfg)) {
    enter_world_or_stop(run);
    player_file_check(run);
    orphanage_folder_check(run);
    record_the_day(run, d);
    gate.release();
  } else {
    // A start folder of root's own, a world of another account's: the gate
    // is root's work in root's folder, and its lock goes before the switch
    // (the account could not delete it there). The world is checked, and
    // its copies of ORPHAN.CFG written, once the night works as its owner;
    // a refusal is known before the day is recorded, but a world that
    // cannot begin for another reason (a missing PLAYER.DAT) has then used
    // up the day.
    if (const entry e = check_world(run.account, cfg); !e.ok) {
      say_on_stderr(e.refusal + "; the night is not run");
      stop_program(run, 1);
    }
    record_the_day(run, d, config_copies::start_folder);
    gate.release();
    enter_world_or_stop(run);
    player_file_check(run);
    orphanage_folder_check(run);
    if (!save_config(run, config_copies::others)) err_log(run.report, "Unable to Save ORPHAN.CFG!");
  }
  run_phases(run);
}

// The dry run's night: the census and the examination as the night makes
// them, with what the night would do instead of doing it; then the census,
// the totals and the total the orphanage would reach.
void dry_run_night(night_run& run) {
  judge_players(run);
  const examination_tally& tally = run.tally;
  pl("Census: " + census_text(run.census));
  pl(str_printf("Dry run: %d players judged, %d bribes, %lld children taken from %d players",
                tally.judged, tally.bribes, static_cast<long long>(tally.kids_taken),
                tally.players_taken));
  if (tally.total_known)
    pl(str_printf("Total Kids in Orphanage would be %lld (now %d)",
                  static_cast<long long>(tally.total_before) + tally.kids_taken,
                  tally.total_before));
  else
    pl("Total Kids in Orphanage unknown (ORPHAN.DAT unreadable)");
}

// Plain start-up text: straight to standard output, no color codes.
static void plain(const std::string& s) {
  pf::out_write(s);
  pf::out_flush();
}

// How this run writes and waits: the screen style of a dry run, a quiet
// run or a night for a reader; where the log entries go; when a pause may
// wait for a key; the locks given back at a signal.
static void set_up_run(night_run& run) {
  pf::console_init();
  // A night's screen kept in a file or read through a pipe takes its lines
  // in blocks, not a system call each; a terminal still shows each at once.
  pf::gather_output(true);
  color_out.program_variant = variant::sweep;
  color_out.action_handler = event;
  if (run.dry_run()) {
    // A report in plain lines, whatever reads it; no log or error entry
    // reaches a file (errors go to standard error).
    set_screen_style({false, false});
    run.report.on_disk = false;
  } else if (run.quiet()) {
    // Standard output stays empty while the night goes well: plain lines,
    // gathered nowhere; every error is named on standard error.
    set_screen_style({false, false});
    pf::set_out_sink([](std::string_view) {});
    run.report.errors_on_stderr = true;
  } else {
    set_screen_style(detect_screen_style());
  }
  // Other nodes wait on a held lock: a pause waits for a key only while
  // the night holds none (and, from the census on, never: judge_players).
  color_out.pause_may_wait = [] { return locks_held() == 0; };
  run.report.before_log_entry = [] { status("Logging"); };
  install_lock_cleanup();
}

// The start-up lines: the multitasker found and whether the console
// takes ANSI codes.
static void detect_environment(night_run& run) {
  plain("Dectecting Multi-Tasker Environment...");
  get_os();
  const int os = (os_found.t_os >= 0 && os_found.t_os < 5) ? os_found.t_os : 0;
  const ts_os_ver v = os_found.t_os_ver[os];
  plain(str_printf("%s %d.%d detected!\r\n", t_os_name[os], v.maj, v.min));

  // A quiet run or a dry run asks the terminal nothing: it draws no screen.
  if (run.quiet() || run.dry_run()) {
  } else if (is_ansi_loaded()) {
    plain("ANSI.SYS is loaded\r\n");
  } else {
    plain("ANSI.SYS is NOT loaded\r\n");
    err_log(run.report, "ANSI.SYS is NOT Loaded!");
  }
}

// The closing line and the summary; returns the exit status. A run that
// went on past failed writes says so, here and by its status.
static int close_run(night_run& run) {
  const bool failed = run.report.failed > 0;
  if (run.dry_run()) {
    pl(failed ? "Dry run incomplete: a file could not be read (see the errors above); nothing "
                "was written."
              : "Dry run: nothing was written.");
    pf::out_flush();
    return failed ? 1 : 0;
  }
  // ORPHAN.ERR is named only when it holds every error of the run.
  if (failed && every_error_logged(run.report))
    pl("`2Velmar's Orphanage nightly maintenance `4finished with errors`2; see ORPHAN.ERR.");
  else if (failed)
    pl("`2Velmar's Orphanage nightly maintenance `4finished with errors`2; see the messages above.");
  else
    pl("`2Velmar's Orphanage nightly maintenance `0complete`2.");
  if (run.phases_running)
    give_summary(run, night_end::finished, !failed);
  else
    run.summary_given = true;  // a day already done: no night, no summary
  reset_colors();
  pf::out_flush();
  return failed ? 2 : 0;
}

int kidsweep_main(int argc, char** argv, const std::string& user) {
  // Wrong arguments run no night and touch no file; the one allowed
  // argument (the node number) is never looked at.
  if (const int st = sweep_arguments(argc, argv); st >= 0) return st;
  night_run run;
  run.options = read_run_options(argc, argv);
  set_up_run(run);
  if (!self_check_passes(sweep_program)) return 1;
  // The account the night works as in the start folder, chosen before
  // anything is read there.
  run.account.user = user;
  if (const entry e = enter_start_folder(run.account); !e.ok) {
    say_on_stderr(e.refusal + "; the night is not run");
    stop_program(run, 1);
  }
  detect_environment(run);
  find_config(run);
  unmapped_drive_check(run);
  nightly_event(run);
  // The night's last file is written: its folders' change watches go now,
  // so that the kernel retires them while the closing lines are written
  // instead of while the exit waits.
  pf::end_watches();
  return close_run(run);
}

}  // namespace orph
