#include "setup/menu.h"

#include <string>

#include "console/color.h"
#include "platform/base/format.h"
#include "console/keys.h"
#include "data/config.h"
#include "setup/setup_config.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/seal.h"
#include "platform/sigout.h"
#include "platform/sys.h"
#include "platform/term.h"
#include "setup/igm.h"

namespace orph {

namespace {

constexpr const char* version = "1.0";
constexpr int path_max = 75;
constexpr int sysop_max = 41;
constexpr int bbs_max = 75;
constexpr int directory_warning_ms = 2000;

// One entry of the menu: the prompt line, the sample in front of the
// field, then line input into field. Whatever is typed replaces the old
// value; Enter alone leaves it empty.
void edit_field(std::string_view prompt, std::string_view sample, cfg_text& field, int max,
                bool upper) {
  pl(prompt);
  outstr(" `#: `%");
  example(sample);
  std::string typed;
  if (upper)
    input(typed, max);
  else
    inputl(typed, max);
  set_text(field, typed);
}

// The L and O entries: the directory typed, given its trailing separator
// when it lacks one, so that names composed from it never run into its
// last component. A directory that is not there is named on the line under
// the entry for two seconds; the value is kept all the same (it may be made
// later, or live on a drive this system does not have). Keys typed during
// the wait stay queued for the menu.
void edit_directory(std::string_view prompt, cfg_text& field) {
  edit_field(prompt, text_of(field), field, path_max, true);
  const std::string dir = with_trailing_separator(text_of(field));
  set_text(field, dir);
  if (dir.empty()) return;  // the current directory
  const pf::name_kind kind = pf::kind_of(dir);
  if (kind == pf::name_kind::directory) return;
  pl((kind == pf::name_kind::none ? "`4Directory not found: " : "`4Not a directory: ") + dir);
  pf::out_flush();
  pf::sleep_ms(directory_warning_ms);
}

// Kills leave no temporary of a save behind, and the shell a clean terminal:
// colours reset, cursor at the start of a fresh line (the platform restores
// the keyboard modes).
void farewell_on_signal() {
  remove_pending_temp();
  pf::write_stdout_now(terminal_farewell);
}

}  // namespace

void example(std::string_view text) {
  for (char c : text) {
    pf::sleep_ms(60);
    outstr(std::string_view(&c, 1));
  }
  pf::sleep_ms(1000);
  out_batch b;
  for (size_t i = 0; i < text.size(); ++i) backspace();
}

void draw_menu() {
  pf::out_flush();
  pf::tty_clear();
  out_batch b;
  pl(str_printf("`$Velmar's Orphanage Configuration %s", version));
  pl("`3  Setup of the orphanage's directories, names and LORD module entry");
  pl("`1-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-");
  nl();
  pl(str_printf("  `2(`5A`2)dd `$%s`2 to 3RDPARTY.DAT", igm_name));
  pl(str_printf("  `2(`5L`2)ord Directory (Currently `!%s`2)", text_of(config.lord_dir).c_str()));
  pl(str_printf("  `2(`5O`2)rpan Dir.     (Currently `!%s`2)", text_of(config.or_dir).c_str()));
  pl(str_printf("  `2(`5S`2)ysOp Name     (Currently `!%s`2)", text_of(config.sysop_name).c_str()));
  pl(str_printf("  `2(`5B`2)BS Name       (Currently `!%s`2)", text_of(config.bbs_name).c_str()));
  nl();
  pl("  `2(`4U`2)`4nInstall Velmar's Orphanage `%:~(  <why?>");
  nl();
  pl("  `2(`0Q`2)uit");
  nl();
  outstr("`0Your choice, warrior:`% ");
}

int kidsetup_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  if (!pf::self_check_passes("KIDSETUP")) return 1;
  pf::console_init();
  // A hangup or kill still gives the terminal back as it was.
  pf::on_fatal_signal(farewell_on_signal);
  program_variant = variant::setup;
  // Keys are read raw for the whole run; the platform restores the
  // terminal at every exit, Ctrl+C and the end of input included.
  pf::raw_begin();
  find_config();

  bool done = false;
  while (!done) {
    draw_menu();
    switch (onek("QALSBUOG")) {
      case 'A':
        install_igm();
        break;
      case 'L':
        edit_directory("`0Enter the path to the `%LORD`0 files `2(MUST have a trailing `4\\`2!)",
                       config.lord_dir);
        config.add_path = 1;
        break;
      case 'O':
        edit_directory(
            "`0Enter the path to the `%Orphanage`0 files `2(MUST have a trailing `4\\`2!)",
            config.or_dir);
        break;
      case 'S':
        edit_field("`0Enter your REAL NAME.", "Velmar Thornbury", config.sysop_name, sysop_max,
                   false);
        break;
      case 'B':
        edit_field("`0Enter your BBS Name.", "A Really Cool BBS", config.bbs_name, bbs_max, false);
        break;
      case 'U':
        uninstall_igm();
        config.added = 0;
        break;
      case 'Q':
        done = true;
        break;
      default:  // G: the menu is drawn again
        break;
    }
  }

  pf::out_flush();
  pf::tty_clear();
  pl(str_printf("`2Thanks for using `$%s`4!!!`7", igm_name));
  nl();
  // Every copy is named with its outcome, so that a run that wrote nothing
  // never looks like one that did.
  bool any_saved = false;
  for (const saved_copy& c : save_config()) {
    if (c.error == 0)
      pl("`2Saved " + shown_path(c.path));
    else
      pl("`4Not saved " + failure_text(c));
    any_saved = any_saved || c.error == 0;
  }
  if (!any_saved) pl("`4Nothing was saved!");
  reset_colors();
  pf::out_flush();
  return any_saved ? 0 : 1;
}

}  // namespace orph
