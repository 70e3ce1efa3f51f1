#include "setup/igm.h"

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "console/color.h"
#include "platform/base/format.h"
#include "platform/base/shown.h"
#include "console/keys.h"
#include "data/textfile.h"
#include "platform/file.h"
#include "platform/replace.h"
#include "platform/oserror.h"
#include "platform/path.h"
#include "setup/setup_config.h"

namespace orph {

namespace {

constexpr char cr = '\r';
constexpr char lf = '\n';
constexpr uint8_t ctrl_z = 0x1A;

std::string shown_list(const configrec& cfg) {
  return shown_path(pf::full_path(igm_list_path(cfg)));
}
void note_asked(setup_session& s) { s.list.asked = shown_list(s.config); }
void note_change(setup_session& s, const std::string& what) {
  s.list.changes.push_back(shown_list(s.config) + " was changed: " + what);
}

// errno, or EIO when a failing step left none.
int last_error() { return errno != 0 ? errno : EIO; }

// True when LORD's folder, where the list is, is there: only then does a
// missing list mean that it holds no entry. A folder that is not there (a
// DOS drive not mapped, a folder not made yet) may be hiding the list.
bool lord_folder_there(const configrec& cfg) {
  const std::string dir = folder_text(cfg.lord_dir);
  return dir.empty() || pf::kind_of(dir) == pf::name_kind::directory;
}

// True when the list fn is one an install may append to: not there yet,
// or a plain file of one name (root's, for a run as root) that this
// account may write and whose permission bits let it. Judged before the
// list is looked at, so that a planted or write-protected list is named
// and left alone however its bytes read. False with errno.
bool may_append_to(const std::string& fn) {
  errno = 0;
  // The open judges what the file is (a link, a FIFO, another name of
  // it...), and the system its permissions ("Permission denied"); root's
  // run, which the system lets through, is held to the bits here.
  if (!pf::open_file(fn, pf::open_mode::read_append)) return errno == ENOENT;
  return !pf::write_protected(fn);
}

// True when a line of the list is a command line of the door program: its
// program (the text before the first blank) is ORPHAN.EXE, in any folder
// and any case.
bool is_door_command(std::string_view text) {
  static constexpr std::string_view program = "ORPHAN.EXE";
  text = text.substr(0, text.find(' '));
  if (text.size() < program.size()) return false;
  const size_t before = text.size() - program.size();
  const bool own_name = before == 0 || text[before - 1] == '\\' || text[before - 1] == '/' ||
                        text[before - 1] == ':';
  return own_name && pf::same_name_nocase(text.substr(before), program);
}

// Reads the whole of the file fn; nullopt when it cannot be opened or read
// (a file past the 4 GiB offsets of the file layer counts as unreadable).
std::optional<std::string> read_list(std::string_view fn) {
  auto f = pf::open_file(fn, pf::open_mode::read);
  if (!f) return std::nullopt;
  const int64_t len = f->length();
  if (len < 0 || len > static_cast<int64_t>(UINT32_MAX)) return std::nullopt;
  std::string bytes(static_cast<size_t>(len), '\0');
  // One read to the end: a failure or a file cut short meanwhile gives no
  // list, never part of one.
  if (f->read_at(0, bytes.data(), bytes.size()) != len) return std::nullopt;
  return bytes;
}

// Appends the lines of an entry (joined by CR LF) to the list fn in one
// write and tells whether they arrived: the bytes where the append had to
// put them (over a final Ctrl-Z, or at the old end) must read back as the
// lines with their CR LF.
bool append_entry(const std::string& fn, std::string_view lines) {
  const std::string text = std::string(lines) + "\r\n";
  uint32_t at = 0;
  if (auto f = pf::open_file(fn, pf::open_mode::read)) {
    const int64_t len = f->length();
    if (len < 0 || len > static_cast<int64_t>(UINT32_MAX - text.size())) return false;
    at = static_cast<uint32_t>(len);
    uint8_t last = 0;
    if (at > 0) {
      // The last byte decides where the entry lands; unread, nothing is added.
      if (f->read_at(at - 1, &last, 1) != 1) return false;
      if (last == ctrl_z) --at;
    }
  } else if (errno != ENOENT) {
    return false;  // there, but no list to add to (a link, a FIFO, ...): errno tells
  }
  if (!add_line(fn, lines)) return false;
  auto f = pf::open_file(fn, pf::open_mode::read);
  if (!f) return false;
  std::string back(text.size(), '\0');
  return f->read_at(at, back.data(), back.size()) == static_cast<int64_t>(back.size()) && back == text;
}

}  // namespace

std::vector<list_line> split_slots(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, std::min(bytes.size(), list_read_size));
  std::vector<list_line> list;
  size_t start = 0;
  while (list.size() < static_cast<size_t>(slot_count) && start < head.size()) {
    const size_t end = head.find(cr, start);
    if (end == std::string_view::npos) break;
    list.push_back({start, end - start});
    start = end + 2;
  }
  return list;
}

std::string rebuild_list(std::string_view bytes, const std::vector<list_line>& list, int n) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;  // first byte not yet copied or dropped
  for (size_t i = 0; i < list.size(); ++i) {
    const list_line& l = list[i];
    const int number = static_cast<int>(i) + 1;
    const bool removed = n >= 1 && n <= slot_count - 1 && (number == n || number == n + 1);
    // The line's own bytes: its text, its CR and an LF right after it. A
    // byte after the CR that is no LF belongs to no line and is kept.
    size_t end = l.start + l.len + 1;
    if (end < bytes.size() && bytes[end] == lf) ++end;
    out.append(bytes.substr(pos, l.start - pos));
    if (!removed && l.len != 0) out.append(bytes.substr(l.start, end - l.start));
    pos = end;
  }
  out.append(bytes.substr(std::min(pos, bytes.size())));
  return out;
}

int leading_number(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int value = 0;
  for (int digits = 0; i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 9; ++i, ++digits)
    value = value * 10 + (s[i] - '0');
  return negative ? -value : value;
}

std::string igm_list_path(const configrec& cfg) {
  return dir_file(cfg.lord_dir, igm_list_name);
}

bool list_has_entry(std::string_view bytes) {
  for (size_t start = 0; start <= bytes.size();) {
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = bytes.size();
    if (is_door_command(bytes.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

std::optional<bool> entry_in_list(const configrec& cfg) {
  errno = 0;
  if (const std::optional<std::string> bytes = read_list(igm_list_path(cfg)))
    return list_has_entry(*bytes);
  const int err = last_error();
  if (err == ENOENT && lord_folder_there(cfg)) return false;
  errno = err;
  return std::nullopt;
}

namespace {

// Sets config.added from what the list holds now; left as it is when that
// cannot be told (entry_in_list). errno is kept for the caller's message.
void added_from_list(configrec& cfg) {
  const int err = errno;
  if (const std::optional<bool> in = entry_in_list(cfg)) cfg.added = *in ? 1 : 0;
  errno = err;
}

}  // namespace

std::vector<std::string> list_report(const list_record& list) {
  if (!list.changes.empty()) return list.changes;
  if (!list.asked.empty()) return {list.asked + " was not changed"};
  return {};
}

install_result install_igm(setup_session& s, std::string* failure) {
  configrec& cfg = s.config;
  if (cfg.add_path == 0) {
    pl("`4Please enther the path to your LORD Directory!");
    pausescr();
    return install_result::refused;
  }
  note_asked(s);
  const std::string shown = shown_list(cfg);
  // The list decides, not the flag: a list restored from a backup may lack
  // the entry the flag tells of, and one may hold it although the flag
  // was never saved. The entry is added only when it is not there.
  const std::optional<bool> there =
      may_append_to(igm_list_path(cfg)) ? entry_in_list(cfg) : std::optional<bool>();
  if (there && *there) {
    cfg.added = 1;
    pl(str_printf("`$%s`! is already added to 3RDPARTY.DAT", igm_name));
    pl("`2  in " + shown);
    pausescr();
    return install_result::already;
  }
  // Both lines in one append, so that no other writer can come between
  // the command line and its title.
  const std::string entry =
      str_printf("%s *\r\n`6%s", dir_file(cfg.or_dir, "ORPHAN.EXE").c_str(), igm_name);
  if (there) {
    errno = 0;
    if (append_entry(igm_list_path(cfg), entry)) {
      cfg.added = 1;
      note_change(s, str_printf("%s was added", igm_name));
      // Said, so that the sysop sees it happened before the menu comes back.
      pl(str_printf("`$%s`2 was added to ", igm_name) + shown);
      pausescr();
      return install_result::added;
    }
  }
  // Nothing was added, or not as it should have been: say so, and why,
  // rather than come back as if it had been; the flag tells what the list
  // holds now.
  const std::string reason = pf::error_text(last_error());
  added_from_list(cfg);
  const std::string line = str_printf("%s could not be added to ", igm_name) + shown;
  pl("`4" + line);
  pl("`4  (" + reason + ")");
  if (failure) *failure = line + ": " + reason;
  pausescr();
  return install_result::failed;
}

listed_list read_in_3rd(const configrec& cfg, std::string_view fn) {
  errno = 0;
  listed_list listed;
  listed.bytes = read_list(fn);
  const std::optional<std::string>& bytes = listed.bytes;
  if (!bytes) {
    // A list that is there but cannot be read is named, and so is one whose
    // folder is not there (a drive not mapped): no line of it can be
    // removed this time. No list in LORD's folder lists nothing, as ever.
    const int err = last_error();
    if ((err != ENOENT && err != ENOTDIR) || !lord_folder_there(cfg))
      pl("`4Cannot read " + shown_path(pf::full_path(fn)) + ": " + pf::error_text(err));
    return listed;
  }
  const std::vector<list_line> list = split_slots(*bytes);
  listed.slot_lines = static_cast<int>(list.size());
  for (size_t n = 0; n < listed.slots.size(); ++n) {
    if (n < list.size())
      set_text(listed.slots[n], std::string_view(*bytes).substr(list[n].start, list[n].len));
    else
      set_text(listed.slots[n], "");
  }
  out_batch b;
  for (int n = 1; n <= slot_count; ++n) {
    if (n <= listed.slot_lines)
      pl(str_printf("`#%-2d.`3 %s", n,
                    shown_text(text_of(listed.slots[static_cast<size_t>(n - 1)])).c_str()));
    else
      pl(str_printf("`#%-2d.`5 Blank Line `4=-", n));
  }
  return listed;
}

void remove_from_3rd(setup_session& s, const listed_list& listed) {
  pl("Which Line # is ORPHAN.EXE on? ");
  outstr("`5 : `$");
  std::string typed;
  inputl(typed, 2);
  const int n = leading_number(typed);
  if (n < 1 || n > slot_count) return;
  // The rewrite starts from the bytes that were listed; when they could not
  // be read, or the file has changed since, the sysop's number no longer
  // points at a known line and the list is left alone.
  if (!listed.bytes) return;
  const std::string fn = igm_list_path(s.config);
  errno = 0;
  const std::optional<std::string> now = read_list(fn);
  if (!now || *now != *listed.bytes) {
    const std::string why = now ? std::string("it changed since it was listed")
                                : pf::error_text(errno != 0 ? errno : EIO);
    pl(str_printf("`4Line %d was not removed: ", n) + shown_path(pf::full_path(fn)) + ": " + why);
    pausescr();
    return;
  }
  const std::vector<list_line> listed_lines = split_slots(*now);
  const std::string rebuilt = rebuild_list(*now, listed_lines, n);
  const int err =
      pf::replace_through_temp(fn, dir_file(s.config.lord_dir, igm_list_temp_name), rebuilt);
  if (err != 0) {
    pl(str_printf("`4Line %d was not removed: ", n) + shown_path(pf::full_path(fn)) + ": " +
       pf::error_text(err));
    pausescr();
    return;
  }
  if (rebuilt == *now) return;
  const int count = static_cast<int>(listed_lines.size());
  if (n < slot_count && n < count)
    note_change(s, str_printf("lines %d and %d were taken out", n, n + 1));
  else if (n < slot_count && n == count)
    note_change(s, str_printf("line %d was taken out", n));
  else
    note_change(s, "its empty lines were taken out");
}

void uninstall_igm(setup_session& s) {
  note_asked(s);
  const listed_list listed = read_in_3rd(s.config, igm_list_path(s.config));
  remove_from_3rd(s, listed);
  // The flag is cleared only when the entry is gone: the line given may
  // have been another, or the list could not be read.
  added_from_list(s.config);
}

int entry_line(std::string_view bytes) {
  const std::vector<list_line> list = split_slots(bytes);
  for (size_t i = 0; i + 1 < list.size(); ++i)
    if (is_door_command(bytes.substr(list[i].start, list[i].len))) return static_cast<int>(i) + 1;
  return 0;
}

remove_result remove_entry(setup_session& s, std::string* failure) {
  configrec& cfg = s.config;
  note_asked(s);
  const std::string fn = igm_list_path(cfg);
  const std::string shown = shown_list(cfg);
  const auto failed = [&](const std::string& why) {
    pl("`4" + why);
    if (failure) *failure = why;
    return remove_result::failed;
  };
  errno = 0;
  const std::optional<std::string> bytes = read_list(fn);
  if (!bytes) {
    const int err = last_error();
    // No list in LORD's folder holds no entry; a folder that is not there
    // tells nothing of the list.
    if (err == ENOENT && lord_folder_there(cfg)) {
      cfg.added = 0;
      pl(str_printf("`2%s is not in ", igm_name) + shown + " (there is no such file)");
      return remove_result::absent;
    }
    return failed("Cannot read " + shown + ": " + pf::error_text(err));
  }
  // Every entry among the lines a removal reaches (the first 20), each with
  // its title, in one rewrite: a list that got the entry twice loses both.
  std::string rebuilt = *bytes;
  int taken = 0;
  for (int n = entry_line(rebuilt); n != 0; n = entry_line(rebuilt), ++taken)
    rebuilt = rebuild_list(rebuilt, split_slots(rebuilt), n);
  if (taken > 0) {
    const int error =
        pf::replace_through_temp(fn, dir_file(cfg.lord_dir, igm_list_temp_name), rebuilt);
    if (error != 0) {
      cfg.added = 1;
      return failed(str_printf("%s could not be removed from ", igm_name) + shown + ": " +
                    pf::error_text(error));
    }
    note_change(s, str_printf("%s was taken out", igm_name));
  }
  cfg.added = list_has_entry(rebuilt) ? 1 : 0;
  if (cfg.added == 1)
    return failed(str_printf("%s is still in ", igm_name) + shown +
                  ": on a line past the 20 a removal reaches, or with no title after it; take it "
                  "out by hand");
  if (taken == 0) {
    pl(str_printf("`2%s is not in ", igm_name) + shown);
    return remove_result::absent;
  }
  pl(str_printf("`2%s was removed from ", igm_name) + shown);
  return remove_result::removed;
}

}  // namespace orph
