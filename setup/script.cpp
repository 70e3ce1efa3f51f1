#include "setup/script.h"

#include <errno.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/color.h"
#include "console/keys.h"
#include "data/config.h"
#include "platform/base/bytes.h"
#include "platform/base/format.h"
#include "platform/base/shown.h"
#include "platform/charset.h"
#include "platform/file.h"
#include "platform/oserror.h"
#include "platform/output.h"
#include "platform/sys.h"
#include "platform/tty.h"
#include "setup/igm.h"
#include "setup/setup_config.h"

namespace orph {

namespace {

// A setting the command line may name: its name, the field, its limit,
// and whether it is a directory (which gets its trailing separator).
struct setting {
  std::string_view name;
  cfg_text configrec::*field;
  int max;
  bool directory;
};

constexpr setting settings[] = {
    {"lord_dir", &configrec::lord_dir, path_max, true},
    {"or_dir", &configrec::or_dir, path_max, true},
    {"sysop_name", &configrec::sysop_name, sysop_max, false},
    {"bbs_name", &configrec::bbs_name, bbs_max, false},
};

const setting* find_setting(std::string_view name) {
  for (const setting& s : settings)
    if (s.name == name) return &s;
  return nullptr;
}

void error_line(const std::string& text) { pf::err_write("kidsetup: " + text + "\n"); }

// A value from the command line in code page 437, as the file holds it:
// typed in UTF-8 under a UTF-8 locale, else taken byte for byte.
std::string stored_form(std::string_view arg) {
  return pf::utf8_mode() ? cp437_spelling(std::string(arg)) : std::string(arg);
}

// A stored text as a script reads it: UTF-8 under a UTF-8 locale, else the
// file's own bytes, so that what --show prints --set takes back unchanged.
// A control byte (which --set refuses) is printed as '?': the file may have
// been written by another program, and its bytes must not reach the
// terminal or break the NAME=VALUE lines.
std::string printed_form(std::string_view cp437) {
  std::string shown = shown_text(std::string(cp437));
  if (pf::utf8_mode()) return pf::screen_bytes(shown, true);
  return shown;
}

// Loads the current directory's ORPHAN.CFG (data/config.h load_config)
// into config without creating it: true with the record, or with the
// defaults when there is none or it is empty (found false); false, with
// the reason on standard error, when it is there but cannot be read: a
// record that could not be read is not written back.
bool load_for_script(configrec& cfg, bool& found) {
  const cfg_load load = load_config(config_name);
  found = load.state == cfg_state::record;
  switch (load.state) {
    case cfg_state::record:
      cfg = load.record;
      return true;
    case cfg_state::missing:
    case cfg_state::empty:
      cfg = default_config();
      return true;
    case cfg_state::unreadable:
    case cfg_state::not_a_file:
      break;
  }
  error_line("cannot read " + shown_text(pf::full_path(config_name)) + ": " +
             pf::error_text(load.error));
  return false;
}

// --show: the record loaded into config, printed.
int show(configrec& cfg) {
  bool found = false;
  if (!load_for_script(cfg, found)) return 1;
  if (!found) {
    error_line(shown_text(pf::full_path(config_name)) +
               ": no such file (kidsetup --set or the menu makes it)");
    return 1;
  }
  std::string out;
  for (const setting& s : settings)
    out += std::string(s.name) + "=" + printed_form(text_of(cfg.*s.field)) + "\n";
  out += str_printf("added=%d\nadd_path=%d\nday=%d\nfirstrun=%d\n", cfg.added, cfg.add_path,
                    cfg.day, cfg.firstrun);
  // Written as it is (not as screen text), so that blanks at the end of a
  // value come through for --set to take back.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    error_line(std::string("standard output: ") + pf::error_text(errno != 0 ? errno : EIO));
    return 1;
  }
  return 0;
}

// A checked NAME=VALUE: the setting and the value as it will be stored.
struct assignment {
  const setting* what;
  std::string value;
};

std::optional<assignment> check(std::string_view arg) {
  const size_t eq = arg.find('=');
  const std::string_view name = arg.substr(0, eq);
  const setting* s = eq == std::string_view::npos ? nullptr : find_setting(name);
  if (s == nullptr) {
    error_line(eq == std::string_view::npos ? "not NAME=VALUE: " + std::string(arg)
                                            : "unknown setting: " + std::string(name));
    error_line("settings: lord_dir, or_dir, sysop_name, bbs_name");
    return std::nullopt;
  }
  std::string value = stored_form(arg.substr(eq + 1));
  for (char c : value) {
    if (is_control_byte(c)) {
      error_line(std::string(name) + ": control characters cannot be stored");
      return std::nullopt;
    }
  }
  if (s->directory) value = with_trailing_separator(value);
  if (value.size() > static_cast<size_t>(s->max)) {
    error_line(str_printf("%s: too long: at most %d characters (%zu given)", s->name.data(),
                          s->max, value.size()));
    return std::nullopt;
  }
  return assignment{s, value};
}

void farewell_on_signal() { remove_pending_temp(); }

enum class action { none, install, uninstall };

// What the command line of a scripted setup asks for.
struct script_request {
  bool show = false;
  bool set = false;
  action act = action::none;
  std::vector<std::string_view> pairs;  // the NAME=VALUE arguments of --set
};

// Reads the command line into req: false, with the reason on standard
// error, when its options do not go together.
bool read_request(int argc, char** argv, script_request& req) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--show") {
      req.show = true;
    } else if (a == "--set") {
      req.set = true;
    } else if (a == "--install" || a == "--uninstall") {
      const action next = a == "--install" ? action::install : action::uninstall;
      if (req.act != action::none && req.act != next) {
        error_line("--install and --uninstall exclude each other");
        return false;
      }
      req.act = next;
    } else if (!a.empty() && a[0] == '-') {
      error_line("unknown option " + std::string(a) + " (see kidsetup --help)");
      return false;
    } else if (req.set) {
      req.pairs.push_back(a);
    } else {
      error_line("a setting without --set: " + std::string(a));
      return false;
    }
  }
  if (req.show && (req.set || req.act != action::none)) {
    error_line("--show stands alone");
    return false;
  }
  if (req.set && req.pairs.empty()) {
    error_line("--set needs NAME=VALUE");
    return false;
  }
  return true;
}

// Stores the checked values in config. A directory that is not there is
// kept all the same, with a warning.
void store(configrec& cfg, const std::vector<assignment>& changes) {
  for (const assignment& c : changes) {
    set_text(cfg.*(c.what->field), c.value);
    if (c.what->field == &configrec::lord_dir) cfg.add_path = 1;
    if (c.what->directory && !c.value.empty() &&
        pf::kind_of(c.value) != pf::name_kind::directory)
      error_line("warning: " + std::string(c.what->name) + ": " +
                 (pf::kind_of(c.value) == pf::name_kind::none ? "directory not found: "
                                                              : "not a directory: ") +
                 shown_text(pf::full_path(c.value)) + " (kept)");
  }
}

// Adds the entry to 3RDPARTY.DAT or takes it out, as asked: false when
// that could not be done.
// A failure is named on standard error too, with its path and reason.
bool install_or_remove(setup_session& s, action act) {
  std::string failure;
  bool done = true;
  if (act == action::install) {
    const install_result r = install_igm(s, &failure);
    done = r == install_result::added || r == install_result::already;
  } else if (act == action::uninstall) {
    done = remove_entry(s, &failure) != remove_result::failed;
  }
  if (!failure.empty()) error_line(failure);
  return done;
}

}  // namespace

int setup_script(int argc, char** argv, setup_session& s) {
  // The menu, unless the first argument asks for a scripted setup; other
  // arguments are ignored there, as they always were.
  if (argc < 2 || argv[1] == nullptr) return -1;
  const std::string_view first = argv[1];
  if (first != "--show" && first != "--set" && first != "--install" && first != "--uninstall")
    return -1;
  script_request req;
  if (!read_request(argc, argv, req)) return 1;

  pf::console_init();
  color_out.program_variant = variant::setup;
  // Plain lines: no colours, no cursor, no pause waits.
  set_screen_style({false, false});
  if (req.show) return show(s.config);

  std::vector<assignment> changes;
  for (std::string_view p : req.pairs) {
    std::optional<assignment> c = check(p);
    if (!c) return 1;  // nothing written
    changes.push_back(*c);
  }
  bool found = false;
  if (!load_for_script(s.config, found)) return 1;
  pf::on_fatal_signal(farewell_on_signal);

  store(s.config, changes);
  const std::string refusal = req.act != action::none ? writing_refusal(s) : world_refusal(s);
  if (!refusal.empty()) {
    error_line(refusal + "; nothing was written");
    return 1;
  }
  const bool done = install_or_remove(s, req.act);
  bool any_failed = false;
  const bool any_saved =
      save_and_tell(s, [](const std::string& path) { pl("Saved " + path); },
                    [](const std::string& failure) { error_line("not saved " + failure); },
                    &any_failed);
  pf::out_flush();
  if (!any_saved) error_line("nothing was saved!");
  // The list is on disk already, whatever became of the copies.
  if (any_failed)
    for (const std::string& line : list_report(s.list)) error_line(line);
  return any_saved && done ? 0 : 1;
}

}  // namespace orph
