#include "setup/setup_config.h"

#include <errno.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "console/color.h"
#include "console/keys.h"
#include "data/config.h"
#include "platform/base/bytes.h"
#include "platform/base/shown.h"
#include "platform/charset.h"
#include "platform/file.h"
#include "platform/replace.h"
#include "platform/lockfs.h"
#include "platform/oserror.h"
#include "platform/resolve.h"

namespace orph {

namespace {

// errno, or EIO when a failing call left none (a short write).
int last_error() { return errno != 0 ? errno : EIO; }

// The native path of the temporary being written, for the signal handler
// that removes it when the program is killed meanwhile (set only while
// there is one). It outlives the calls that write the temporary because
// the handler, which is given no argument, must find it; a fixed buffer,
// so that the handler reads it without allocating.
struct pending_temp_path {
  char native[4096];
  volatile sig_atomic_t set;
};
pending_temp_path pending_temp{};

void note_temp(const std::string& native) {
  pending_temp.set = 0;
  if (native.size() >= sizeof pending_temp.native) return;
  std::memcpy(pending_temp.native, native.c_str(), native.size() + 1);
  pending_temp.set = 1;
}

// Writes img at offset 0 of the copy fn through the temporary temp in the
// same directory: the old copy's bytes (when it is a file) with the record
// laid over their start, synced, then renamed over fn, so that fn is
// always either the old copy or the new one whole. The new copy keeps the
// old one's permission bits and group, and a copy they write-protect for
// this account is left as it is (err_write_protected), as an editor
// leaves a read-only file (platform/replace.h). The outcome's error is
// 0 or the errno of the step that failed; `temp` is set when that step was
// one on the temporary (which is removed then).
saved_copy write_copy(const std::string& fn, const std::string& temp, const cfg_image& img) {
  saved_copy r{pf::full_path(fn), 0, {}, {}};
  std::string bytes;
  if (pf::kind_of(fn) == pf::name_kind::file) {
    errno = 0;
    std::optional<std::string> old = pf::read_whole(pf::resolve_path(fn));
    if (!old) {
      r.error = last_error();
      return r;
    }
    bytes = std::move(*old);
  }
  if (bytes.size() < img.size()) bytes.resize(img.size(), '\0');
  std::copy(img.begin(), img.end(), bytes.begin());

  bool at_temp = false;
  r.error = pf::replace_through_temp(fn, temp, bytes, &at_temp, note_temp);
  if (r.error != 0 && at_temp) r.temp = pf::full_path(temp);
  pending_temp.set = 0;
  return r;
}

// The record written straight into fn, for a new or empty ORPHAN.CFG whose
// temporary could not be written: there is nothing there to lose. A file
// this creates is removed again when the write fails, so that no empty one
// is left behind.
bool write_in_place(const std::string& fn, const cfg_image& img) {
  const bool existed = pf::kind_of(fn) == pf::name_kind::file;
  auto f = pf::open_file(fn, existed ? pf::open_mode::write : pf::open_mode::create_new);
  if (!f) return false;
  const bool ok = f->write_at(0, img.data(), img.size()) && f->sync();
  f->close();
  if (!ok && !existed) pf::remove_file(fn);
  return ok;
}

}  // namespace

void remove_pending_temp() noexcept {
  if (pending_temp.set) pf::unlink_native(pending_temp.native);
}

void find_config(setup_session& s) {
  const cfg_load load = load_config(config_name);
  s.unread_at_start = 0;
  switch (load.state) {
    case cfg_state::record:
      s.config = load.record;
      return;
    case cfg_state::unreadable:
    case cfg_state::not_a_file:
      // There, but its record cannot be read: left as it is and the
      // defaults used; nothing read is taken (a part of the record would
      // pass for the whole). A file whose record could not be read is not
      // saved over, since its directories would be lost; in place of a
      // directory (or anything else that holds no record) Q will try to
      // write the record.
      pl("`4Cannot read " + shown_path(pf::full_path(config_name)) + ": " +
         pf::error_text(load.error));
      s.config = default_config();
      if (load.state == cfg_state::unreadable) s.unread_at_start = load.error;
      return;
    case cfg_state::missing:
    case cfg_state::empty:
      // Missing, or empty (left so by an older setup run that never saved
      // here): both stand for no configuration at all.
      break;
  }
  outstr(std::string("Config File Not Found! Creating.... (") + config_name + ")");
  s.config = default_config();
  saved_copy c = write_copy(config_name, config_temp_name, image_of(s.config));
  if (c.error != 0 && !c.temp.empty() && write_in_place(config_name, image_of(s.config)))
    c.error = 0;
  if (c.error == 0)
    pl(" Finished!! ");
  else
    pl(" `4Failed: " + failure_text(c));
}

std::vector<saved_copy> save_config(setup_session& s) {
  configrec& cfg = s.config;
  cfg_image now{};
  size_t got = 0;
  if (s.unread_at_start != 0)
    return {saved_copy{pf::full_path(config_name), s.unread_at_start, {}, {}}};
  errno = 0;
  const cfg_read r = read_config_image(config_name, now, got);
  if (r == cfg_read::failed) {
    // The day gate on disk cannot be read: a save now could undo a night
    // that ran during the session, so no copy is written.
    const int err = last_error();
    return {saved_copy{pf::full_path(config_name), err, {}, {}}};
  }
  if (r == cfg_read::read && got >= cfg_off::added) {
    cfg.day = get_i16(now.data() + cfg_off::day);
    cfg.firstrun = get_i16(now.data() + cfg_off::firstrun);
  }
  const cfg_image img = image_of(cfg);

  struct target {
    std::string name;  // the copy's DOS name
    std::string temp;  // its temporary beside it
    const cfg_text* folder;  // the configured folder it is in (null: the start folder)
  };
  std::vector<target> targets;
  const std::string or_copy = config_copy_name(cfg.or_dir);
  if (pf::kind_of(or_copy) != pf::name_kind::none)
    targets.push_back({or_copy, dir_file(cfg.or_dir, config_temp_name), &cfg.or_dir});
  targets.push_back({config_copy_name(cfg.lord_dir), dir_file(cfg.lord_dir, config_temp_name),
                     &cfg.lord_dir});
  targets.push_back({config_name, config_temp_name, nullptr});

  std::vector<saved_copy> done;
  std::vector<std::string> names_done;
  for (const target& t : targets) {
    const std::string path = pf::full_path(t.name);
    const bool again = std::any_of(names_done.begin(), names_done.end(), [&](const std::string& n) {
      return pf::full_path(n) == path || pf::same_file(n, t.name);
    });
    if (again) continue;
    names_done.push_back(t.name);
    // A copy on an unmapped DOS drive says which setting would reach it.
    if (t.folder != nullptr) {
      if (std::string why = unmapped_drive_text(text_of(*t.folder)); !why.empty()) {
        done.push_back(saved_copy{path, ENOENT, {}, std::move(why)});
        continue;
      }
    }
    done.push_back(write_copy(t.name, t.temp, img));
  }
  return done;
}

std::string failure_text(const saved_copy& c) {
  std::string s = shown_path(c.path) + ": ";
  if (!c.temp.empty()) s += "temporary " + shown_path(c.temp) + ": ";
  return s + (c.why.empty() ? pf::error_text(c.error) : c.why);
}

bool save_and_tell(setup_session& s, void (*saved)(const std::string& shown_path),
                   void (*not_saved)(const std::string& failure), bool* any_failed) {
  bool any_saved = false;
  bool failed = false;
  for (const saved_copy& c : save_config(s)) {
    if (c.error == 0)
      saved(shown_path(c.path));
    else
      not_saved(failure_text(c));
    any_saved = any_saved || c.error == 0;
    failed = failed || c.error != 0;
  }
  if (any_failed) *any_failed = failed;
  return any_saved;
}

std::string world_refusal(setup_session& s) {
  run_as& run = s.run;
  if (world_needs_switch(run, s.config)) {
    const std::string lord = pf::full_path(folder_text(s.config.lord_dir));
    return shown_text("the start folder " + run.start_path + " belongs to root, and LORD's folder " +
                      lord +
                      " to another account: kidsetup works in the folders of one account; start it "
                      "in a folder of LORD's folder's owner, or give --user NAME to run as NAME");
  }
  const entry e = enter_world(run, s.config);
  return e.ok ? std::string() : e.refusal;
}

std::string writing_refusal(setup_session& s) {
  if (std::string text = unmapped_drive_text(s.config); !text.empty()) return text;
  return world_refusal(s);
}

std::string shown_path(const std::string& native) { return shown_text(cp437_spelling(native)); }

std::string cp437_spelling(const std::string& native) {
  std::string out;
  for (size_t i = 0; i < native.size();) {
    uint32_t cp = 0;
    size_t n = 0;
    int b = -1;
    if (static_cast<uint8_t>(native[i]) >= 0x80) {
      // Only the shape of the bytes is checked here: a whole sequence whose
      // value UTF-8 does not allow (an overlong form, a surrogate) is
      // shown as the character it spells.
      const pf::utf8_form f = pf::utf8_decode(std::string_view(native).substr(i), cp, n);
      if (f == pf::utf8_form::whole || f == pf::utf8_form::disallowed) b = pf::cp437_from_unicode(cp);
    }
    if (b >= 0) {
      out.push_back(static_cast<char>(b));
      i += n;
    } else {
      out.push_back(native[i++]);
    }
  }
  return out;
}

}  // namespace orph
