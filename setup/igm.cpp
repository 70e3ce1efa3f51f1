#include "setup/igm.h"

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <errno.h>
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

std::array<cfg_text, slot_count> slots{};
int slot_lines = 0;

namespace {

constexpr char cr = '\r';
constexpr char lf = '\n';
constexpr uint8_t ctrl_z = 0x1A;

// The bytes of the list as read_in_3rd last listed them; empty when that
// read failed, so that a removal never rewrites from stale slots.
std::optional<std::string> listed_bytes;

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

std::string igm_list_path() { return dir_file(config.lord_dir, igm_list_name); }

install_result install_igm(std::string* failure) {
  if (config.add_path == 0) {
    pl("`4Please enther the path to your LORD Directory!");
    pausescr();
    return install_result::refused;
  }
  if (exist(igm_list_name) && config.added == 1) {
    pl(str_printf("`$%s`! is already added to 3RDPARTY.DAT", igm_name));
    pausescr();
    return install_result::already;
  }
  // Both lines in one append, so that no other writer can come between
  // the command line and its title.
  const std::string entry =
      str_printf("%s *\r\n`6%s", dir_file(config.or_dir, "ORPHAN.EXE").c_str(), igm_name);
  if (append_entry(igm_list_path(), entry)) {
    config.added = 1;
    // Said, so that the sysop sees it happened before the menu comes back.
    pl(str_printf("`$%s`2 was added to ", igm_name) + shown_path(pf::full_path(igm_list_path())));
    pausescr();
    return install_result::added;
  }
  // Nothing was added: say so, and why, rather than come back as if it had
  // been.
  const std::string reason = pf::error_text(errno != 0 ? errno : EIO);
  const std::string line =
      str_printf("%s could not be added to ", igm_name) + shown_path(pf::full_path(igm_list_path()));
  pl("`4" + line);
  pl("`4  (" + reason + ")");
  if (failure) *failure = line + ": " + reason;
  pausescr();
  return install_result::failed;
}

int read_in_3rd(std::string_view fn) {
  errno = 0;
  std::optional<std::string> bytes = read_list(fn);
  listed_bytes = bytes;
  if (!bytes) {
    // A list that is there but cannot be read is named: no line of it can
    // be removed this time.
    if (errno != ENOENT && errno != ENOTDIR)
      pl("`4Cannot read " + shown_path(pf::full_path(fn)) + ": " +
         pf::error_text(errno != 0 ? errno : EIO));
    return -1;
  }
  const std::vector<list_line> list = split_slots(*bytes);
  slot_lines = static_cast<int>(list.size());
  for (size_t n = 0; n < slots.size(); ++n) {
    if (n < list.size())
      set_text(slots[n], std::string_view(*bytes).substr(list[n].start, list[n].len));
    else
      set_text(slots[n], "");
  }
  out_batch b;
  for (int n = 1; n <= slot_count; ++n) {
    if (n <= slot_lines)
      pl(str_printf("`#%-2d.`3 %s", n,
                    shown_text(text_of(slots[static_cast<size_t>(n - 1)])).c_str()));
    else
      pl(str_printf("`#%-2d.`5 Blank Line `4=-", n));
  }
  return 0;
}

void remove_from_3rd() {
  pl("Which Line # is ORPHAN.EXE on? ");
  outstr("`5 : `$");
  std::string typed;
  inputl(typed, 2);
  const int n = leading_number(typed);
  if (n < 1 || n > slot_count) return;
  // The rewrite starts from the bytes that were listed; when they could not
  // be read, or the file has changed since, the sysop's number no longer
  // points at a known line and the list is left alone.
  if (!listed_bytes) return;
  const std::string fn = igm_list_path();
  errno = 0;
  const std::optional<std::string> now = read_list(fn);
  if (!now || *now != *listed_bytes) {
    const std::string why = now ? std::string("it changed since it was listed")
                                : pf::error_text(errno != 0 ? errno : EIO);
    pl(str_printf("`4Line %d was not removed: ", n) + shown_path(pf::full_path(fn)) + ": " + why);
    pausescr();
    return;
  }
  const std::string rebuilt = rebuild_list(*now, split_slots(*now), n);
  const int err = pf::replace_through_temp(fn, dir_file(config.lord_dir, igm_list_temp_name), rebuilt);
  if (err != 0) {
    pl(str_printf("`4Line %d was not removed: ", n) + shown_path(pf::full_path(fn)) + ": " +
       pf::error_text(err));
    pausescr();
  }
}

void uninstall_igm() {
  read_in_3rd(igm_list_path());
  remove_from_3rd();
}

int entry_line(std::string_view bytes) {
  const std::vector<list_line> list = split_slots(bytes);
  static constexpr std::string_view program = "ORPHAN.EXE";
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    std::string_view text = bytes.substr(list[i].start, list[i].len);
    // The command line: the door program's path, then its arguments.
    text = text.substr(0, text.find(' '));
    if (text.size() < program.size()) continue;
    const std::string_view tail = text.substr(text.size() - program.size());
    const size_t before = text.size() - program.size();
    const bool own_name = before == 0 || text[before - 1] == '\\' || text[before - 1] == '/' ||
                          text[before - 1] == ':';
    if (own_name && pf::same_name_nocase(tail, program)) return static_cast<int>(i) + 1;
  }
  return 0;
}

remove_result remove_entry(std::string* failure) {
  const std::string fn = igm_list_path();
  const std::string shown = shown_path(pf::full_path(fn));
  if (pf::kind_of(fn) == pf::name_kind::none) {
    pl(str_printf("`2%s is not in ", igm_name) + shown + " (there is no such file)");
    return remove_result::absent;
  }
  errno = 0;
  const std::optional<std::string> bytes = read_list(fn);
  if (!bytes) {
    const std::string why = "Cannot read " + shown + ": " + pf::error_text(errno != 0 ? errno : EIO);
    pl("`4" + why);
    if (failure) *failure = why;
    return remove_result::failed;
  }
  const int n = entry_line(*bytes);
  if (n == 0) {
    pl(str_printf("`2%s is not in ", igm_name) + shown);
    return remove_result::absent;
  }
  const std::string rebuilt = rebuild_list(*bytes, split_slots(*bytes), n);
  const int error =
      pf::replace_through_temp(fn, dir_file(config.lord_dir, igm_list_temp_name), rebuilt);
  if (error != 0) {
    const std::string why =
        str_printf("%s could not be removed from ", igm_name) + shown + ": " + pf::error_text(error);
    pl("`4" + why);
    if (failure) *failure = why;
    return remove_result::failed;
  }
  pl(str_printf("`2%s was removed from ", igm_name) + shown);
  return remove_result::removed;
}

}  // namespace orph
