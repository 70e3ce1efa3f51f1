// The nightly program's entry, its once-per-day gate, the fixed order of the
// night's phases, the status field and the handler of the action codes.
#include "nightly/night.h"

#include <string>

#include "console/color.h"
#include "console/envdetect.h"
#include "platform/base/format.h"
#include "console/keys.h"
#include "data/config.h"
#include "nightly/sweep_config.h"
#include "data/lock.h"
#include "data/textfile.h"
#include "nightly/census.h"
#include "nightly/fitness.h"
#include "nightly/transfer.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/seal.h"
#include "platform/term.h"

namespace orph {

int32_t newkids = 0;

void status(std::string_view text) {
  gotoxy(31, 2);
  const std::string t(text);
  outstr(str_printf("`!%-35.35s", t.c_str()));
}

void event(int16_t n) {
  switch (n) {
    case 1:
      nl();
      break;
    case 2:
    case 6:
      outstr("`2");
      break;
    case 4:
      clear();
      nl();
      break;
    case 5:
      nl();
      pausescr();
      break;
    default:  // 3 and anything unknown: nothing
      break;
  }
}

// Deletes the night's queue after the transfer. The delete is made under
// the queue's lock so that it cannot pull the file away from another
// program that is just using it.
static void remove_queue() {
  const std::string q = queue_file();
  get_access_hard(q);
  if (exist(q)) pf::remove_file(q);
  unlock_file(q);
}

void nightly_event() {
  const int d = pf::today().day;
  pl(str_printf("Todays Date %d (day) - Last Day Executed %d (day)", d, config.day));

  if (d != config.day) config.firstrun = 0;
  if (config.firstrun == 1) {
    pl("Done for the day.....");
    return;
  }
  // Used up at once, before any work: a night that stops on a missing file
  // is not started again on the same day.
  config.firstrun = 1;
  config.day = static_cast<int16_t>(d);
  save_config();

  num_player();
  setup_scr();
  num_players();
  process_players();

  status("Taking Children");
  take_kids();

  status("Performing Clean-Up");
  remove_queue();

  log(str_printf("Total Kids in Orphanage = %d       New Kids = %d", orphan.kids, newkids));
  status("Done!");
  gotoxy(1, 20);
}

// Plain start-up text: straight to standard output, no color codes.
static void plain(const std::string& s) {
  pf::out_write(s);
  pf::out_flush();
}

int kidsweep_main(int argc, char** argv) {
  (void)argv;  // the one allowed argument is never looked at
  pf::console_init();
  program_variant = variant::sweep;
  action_handler = event;
  log_status_hook = [] { status("Logging"); };
  install_lock_cleanup();

  if (!pf::self_check_passes("KIDSWEEP")) return 1;

  plain("Dectecting Multi-Tasker Environment...");
  get_os();
  const int os = (t_os >= 0 && t_os < 5) ? t_os : 0;
  plain(str_printf("%s %d.%d detected!\r\n", t_os_name[os], t_os_ver[os].maj, t_os_ver[os].min));

  if (argc > 2) {
    plain("Too many parameters..  Usage:\r\n\nKIDSWEEP.EXE *\r\n");
    return 0;
  }

  if (is_ansi_loaded()) {
    plain("ANSI.SYS is loaded\r\n");
  } else {
    plain("ANSI.SYS is NOT loaded\r\n");
    err_log("ANSI.SYS is NOT Loaded!");
  }

  find_config();
  nightly_event();

  pl("`2Velmar's Orphanage nightly maintenance `0complete`2.");
  reset_colors();
  pf::out_flush();
  return 0;
}

}  // namespace orph
