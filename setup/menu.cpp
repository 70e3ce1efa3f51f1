#include "setup/menu.h"

#include <optional>
#include <string>

#include "console/color.h"
#include "console/envdetect.h"
#include "console/info_request.h"
#include "platform/base/format.h"
#include "platform/base/shown.h"
#include "console/keys.h"
#include "data/config.h"
#include "setup/setup_config.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/keyboard.h"
#include "platform/output.h"
#include "platform/sigout.h"
#include "platform/sys.h"
#include "platform/tty.h"
#include "setup/help.h"
#include "setup/igm.h"
#include "setup/script.h"
#include "setup/session.h"

#ifndef ORPH_VERSION
#error "ORPH_VERSION is set by the build"
#endif

namespace orph {

namespace {

// The version as the menu's title gives it: the build's version up to its
// second dot ("1.0" of "1.0.0").
constexpr std::string_view title_version(std::string_view v) {
  const size_t first = v.find('.');
  return first == std::string_view::npos ? v : v.substr(0, v.find('.', first + 1));
}
constexpr std::string_view version = title_version(ORPH_VERSION);

constexpr int directory_warning_ms = 2000;

// An entry takes in as many characters as a field can hold; a value longer
// than the entry's own limit is then refused as a whole, rather than cut.
constexpr int entry_room = static_cast<int>(cfg_text_size) - 1;

// Shows a warning on the line under an entry for two seconds when a person
// is there to read it (keys typed meanwhile stay queued for the menu).
void warn(const std::string& text) {
  pl(text);
  pf::out_flush();
  if (pf::keys_from_terminal()) pf::sleep_ms(directory_warning_ms);
}

// The session the console's hooks speak of while kidsetup_main runs it:
// the break's addition (keys_ended_also) and the menu's redraw after a
// resize (onek's on_resize) are called with no argument, from inside the
// key read, so they find the session here. Null outside a session.
const setup_session* hooked_session = nullptr;

// What the run changed in LORD's list, on standard error, for a script
// that ends without saving.
void tell_list_on_stderr(const list_record& list) {
  for (const std::string& line : list_report(list)) pf::err_write("KIDSETUP: " + line + "\n");
}

// The break's addition (keys_ended_also): the list's changes of the
// session being run.
void tell_session_list_on_stderr() {
  if (hooked_session != nullptr) tell_list_on_stderr(hooked_session->list);
}

// The menu drawn anew after a resize (onek's on_resize).
void redraw_session_menu() {
  if (hooked_session != nullptr) draw_menu(hooked_session->config);
}

// A value for a field of at most max characters: refused with a message
// naming the limit when longer. True when it may be stored. From a script
// the refusal ends the run at once, nothing saved, with status 1 and the
// answer named on standard error: what follows in the script was written
// for the value that was refused; `list` is what the run did to LORD's
// list, said then too.
bool fits(const std::string& value, int max, const list_record& list) {
  if (value.size() <= static_cast<size_t>(max)) return true;
  warn(str_printf("`4Too long: at most %d characters. The value stays as it was.", max));
  if (!pf::keys_from_terminal()) {
    pf::err_write(str_printf("KIDSETUP: %s was refused: too long: at most %d characters (%zu "
                             "given); nothing was saved\n",
                             script_answer().c_str(), max, value.size()));
    tell_list_on_stderr(list);
    end_unsaved(1);
  }
  return false;
}

// One entry of the menu: the prompt line, the sample in front of the
// field, then line input. What is typed replaces the old value; Enter on
// the entry untouched, or Escape, keeps it (nothing is returned then).
std::optional<std::string> edit_field(std::string_view prompt, std::string_view sample,
                                      bool upper) {
  pl(prompt);
  outstr(" `#: `%");
  example(sample);
  std::string typed;
  const entry_end how = line_entry(typed, entry_room, upper ? 0 : 1, 1, true);
  if (how != entry_end::entered) return std::nullopt;
  return typed;
}

// The S and B entries: the name typed, when it fits.
void edit_name(std::string_view prompt, std::string_view sample, cfg_text& field, int max,
               const list_record& list) {
  const std::optional<std::string> typed = edit_field(prompt, sample, false);
  if (typed && fits(*typed, max, list)) set_text(field, *typed);
}

// The L and O entries: the directory typed, given its trailing separator
// when it lacks one, so that names composed from it never run into its
// last component. A directory that is not there is named on the line under
// the entry for two seconds; the value is kept all the same (it may be made
// later, or live on a drive this system does not have). Keys typed during
// the wait stay queued for the menu. Returns false when the entry was left
// by Escape or the value refused (the field as it was). `list` is for a
// refusal's report (fits).
bool edit_directory(std::string_view prompt, cfg_text& field, const list_record& list) {
  pl(prompt);
  outstr(" `#: `%");
  example(shown_text(text_of(field)));
  std::string typed;
  const entry_end how = line_entry(typed, entry_room, 0, 1, true);
  if (how == entry_end::escaped) return false;
  if (how == entry_end::untouched) return true;
  const std::string dir = with_trailing_separator(typed);
  if (!fits(dir, path_max, list)) return false;
  set_text(field, dir);
  if (dir.empty()) return true;  // the current directory
  const pf::name_kind kind = pf::kind_of(dir);
  if (kind == pf::name_kind::directory) return true;
  warn((kind == pf::name_kind::none ? "`4Directory not found: " : "`4Not a directory: ") + dir);
  return true;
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
  // Typed out for a person; keys from a script do not wait for it.
  const bool person = pf::keys_from_terminal();
  for (char c : text) {
    if (person) pf::sleep_ms(60);
    outstr(std::string_view(&c, 1));
  }
  if (person) pf::sleep_ms(1000);
  out_batch b;
  for (size_t i = 0; i < text.size(); ++i) backspace();
}

void draw_menu(const configrec& cfg) {
  clear();
  out_batch b;
  pl("`$Velmar's Orphanage Configuration " + std::string(version));
  pl("`3  Setup of the orphanage's directories, names and LORD module entry");
  pl("`1-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-");
  nl();
  pl(str_printf("  `2(`5A`2)dd `$%s`2 to 3RDPARTY.DAT", igm_name));
  // The settings as ORPHAN.CFG holds them, in their shown form.
  const auto current = [](const cfg_text& f) { return shown_text(text_of(f)); };
  pl(str_printf("  `2(`5L`2)ord Directory (Currently `!%s`2)", current(cfg.lord_dir).c_str()));
  pl(str_printf("  `2(`5O`2)rpan Dir.     (Currently `!%s`2)", current(cfg.or_dir).c_str()));
  pl(str_printf("  `2(`5S`2)ysOp Name     (Currently `!%s`2)", current(cfg.sysop_name).c_str()));
  pl(str_printf("  `2(`5B`2)BS Name       (Currently `!%s`2)", current(cfg.bbs_name).c_str()));
  nl();
  pl("  `2(`4U`2)`4nInstall Velmar's Orphanage `%:~(  <why?>");
  nl();
  pl("  `2(`0Q`2)uit");
  nl();
  outstr("`0Your choice, warrior:`% ");
}

namespace {

// The screen and the keyboard for the menu, and the configuration loaded.
void set_up_menu(setup_session& s) {
  pf::console_init();
  // A hangup or kill still gives the terminal back as it was.
  pf::on_fatal_signal(farewell_on_signal);
  color_out.program_variant = variant::setup;
  // A screen for a terminal; plain lines, without colour or cursor codes,
  // for a pipe or a file (NO_COLOR and CLICOLOR_FORCE as usual).
  set_screen_style(detect_screen_style());
  // Keys are read raw for the whole run; the platform restores the
  // terminal at every exit, Ctrl+C and the end of input included.
  pf::raw_begin();
  // A window that changes size gets the menu drawn anew.
  if (pf::keys_from_terminal()) pf::watch_resize(true);
  find_config(s);
}

// True when the session may touch LORD's and the add-on's folders as
// they are set now, and with `list` LORD's module list too
// (setup_config.h); otherwise the refusal is shown.
bool world_entered(setup_session& s, bool list) {
  const std::string refusal = list ? writing_refusal(s) : world_refusal(s);
  if (refusal.empty()) return true;
  pl("`4" + refusal);
  return false;
}

// The menu's choices until Q.
void run_menu(setup_session& s) {
  configrec& cfg = s.config;
  bool done = false;
  while (!done) {
    draw_menu(cfg);
    switch (onek("QALSBUOG", redraw_session_menu)) {
      case 'A':
        if (world_entered(s, true))
          install_igm(s);
        else
          pausescr();
        break;
      case 'L':
        if (edit_directory(
                "`0Enter the path to the `%LORD`0 files `2(MUST have a trailing `4\\`2!)",
                cfg.lord_dir, s.list))
          cfg.add_path = 1;
        break;
      case 'O':
        edit_directory(
            "`0Enter the path to the `%Orphanage`0 files `2(MUST have a trailing `4\\`2!)",
            cfg.or_dir, s.list);
        break;
      case 'S':
        edit_name("`0Enter your REAL NAME.", "Velmar Thornbury", cfg.sysop_name, sysop_max,
                  s.list);
        break;
      case 'B':
        edit_name("`0Enter your BBS Name.", "A Really Cool BBS", cfg.bbs_name, bbs_max, s.list);
        break;
      case 'U':
        if (world_entered(s, true))
          uninstall_igm(s);
        else
          pausescr();
        break;
      case 'Q':
        done = true;
        break;
      default:  // G: the menu is drawn again
        break;
    }
  }
}

// Q: the farewell, the save and every copy listed; returns the exit status.
int save_at_quit(setup_session& s) {
  clear();
  pl(str_printf("`2Thanks for using `$%s`4!!!`7", igm_name));
  nl();
  bool any_failed = true;
  const bool any_saved =
      world_entered(s, false) &&
      save_and_tell(s, [](const std::string& path) { pl("`2Saved " + path); },
                    [](const std::string& failure) { pl("`4Not saved " + failure); }, &any_failed);
  if (!any_saved) pl("`4Nothing was saved!");
  // A copy that was not saved lacks what the run did to LORD's list, which
  // is on disk already: said, so that neither is taken for the other.
  if (any_failed)
    for (const std::string& line : list_report(s.list)) pl("`4" + line);
  reset_colors();
  pf::out_flush();
  return any_saved ? 0 : 1;
}

}  // namespace

int kidsetup_main(int argc, char** argv, const std::string& user) {
  setup_session s;
  // The console's hooks see this session until it ends (also when the
  // break ends the program from inside a key read).
  struct hooked {
    explicit hooked(const setup_session& session) { hooked_session = &session; }
    ~hooked() { hooked_session = nullptr; }
    hooked(const hooked&) = delete;
    hooked& operator=(const hooked&) = delete;
  } hook(s);
  key_in.keys_ended_program = "KIDSETUP";
  key_in.keys_ended_also = tell_session_list_on_stderr;
  if (!self_check_passes(setup_program)) return 1;
  // The account the session works as in the start folder, chosen before
  // anything is read there.
  s.run.user = user;
  if (const entry e = enter_start_folder(s.run); !e.ok) {
    pf::err_write("kidsetup: " + e.refusal + "; nothing was done\n");
    return 1;
  }
  if (const int status = setup_script(argc, argv, s); status >= 0) return status;
  set_up_menu(s);
  // A session that may not work in the configured folders ends before
  // the menu, with nothing written.
  if (const std::string refusal = world_refusal(s); !refusal.empty()) {
    reset_colors();
    pf::out_flush();
    pf::err_write("kidsetup: " + refusal + "; nothing was done\n");
    return 1;
  }
  run_menu(s);
  return save_at_quit(s);
}

}  // namespace orph
