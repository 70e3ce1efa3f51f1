// DOS names on a case-sensitive file system: the pure name helpers and the
// case-blind lookup of each component on disk.
#include "platform/path.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/charset.h"
#include "platform/dirindex.h"
#include "platform/drive.h"
#include "platform/held.h"

namespace pf {

namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_high_bytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
}

// The entries of `dir` that component `comp` stands for, best first: its
// own spelling, then, for a component with code-page-437 bytes 128..255
// (which the file system may hold in UTF-8), the UTF-8 spelling; then the
// case-blind matches of the component, then of its UTF-8 spelling. nullopt
// when `dir` is no folder.
std::optional<std::vector<std::string>> component_matches(const std::string& dir,
                                                          std::string_view comp) {
  auto m = folder_matches(dir, comp);
  if (!m || !has_high_bytes(comp) || (!m->empty() && m->front() == comp)) return m;
  const std::string utf8 = screen_bytes(comp, true);
  auto u = folder_matches(dir, utf8);
  if (u && !u->empty() && u->front() == utf8) return u;
  if (!m->empty() || !u) return m;
  return u;
}

}  // namespace

std::string native_form(std::string_view dos_name) {
  std::string_view rest = dos_name;
  char drive = 0;
  if (rest.size() >= 2 && rest[1] == ':' && is_drive_letter(rest[0])) {
    drive = rest[0];
    rest.remove_prefix(2);
  }
  std::string out(rest);
  std::replace(out.begin(), out.end(), '\\', '/');
  // A drive-qualified name always starts from the drive's top, with or
  // without its own leading separator: the folder the drive stands for
  // (ORPH_DRIVE_C), else the root.
  if (drive != 0) return on_drive(drive_folder(drive), out);
  return out;
}

bool same_name_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

// Iterative matcher with one backtrack point: the most recent '*' can
// absorb one more character whenever the rest fails to match.
bool wild_match(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star_p = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || lower_ascii(pattern[p]) == lower_ascii(name[n]))) {
      ++p;
      ++n;
    } else if (star_p != std::string_view::npos) {
      p = star_p + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}


namespace {

// The fast way: most names lie in a folder spelled as composed, and then
// only the last component is looked up. nullopt when that folder is not
// there as spelled (or the name ends in no component to look up).
std::optional<std::string> resolve_in_composed_folder(const std::string& native) {
  const size_t last_slash = native.rfind('/');
  const size_t name_at = last_slash == std::string::npos ? 0 : last_slash + 1;
  const std::string_view name(native.data() + name_at, native.size() - name_at);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::string dir = native.substr(0, name_at);
  const auto m = component_matches(dir, name);
  if (!m) return std::nullopt;
  return m->empty() ? native : dir + m->front();
}

// The slow way, for a folder spelled in another case: every component is
// looked up in the folder found for the ones before it. A component not
// found keeps its spelling, and so does everything after it.
std::string resolve_each_component(const std::string& native) {
  std::string out;
  size_t pos = 0;
  if (native[0] == '/') {
    out.push_back('/');
    pos = 1;
  }
  while (pos <= native.size()) {
    const size_t slash = native.find('/', pos);
    const bool last = slash == std::string::npos;
    const std::string_view comp(native.data() + pos, (last ? native.size() : slash) - pos);
    if (comp.empty() || comp == "." || comp == "..") {
      out.append(comp);
    } else {
      const auto m = component_matches(out, comp);
      if (!m || m->empty()) {
        out.append(native, pos, std::string::npos);
        return out;
      }
      out.append(m->front());
    }
    if (last) break;
    out.push_back('/');
    pos = slash + 1;
  }
  return out;
}

}  // namespace

std::string resolve_path(std::string_view dos_name) {
  std::string native = native_form(dos_name);
  if (native.empty()) return native;
  // A name in a held folder: the folder is spelled as it was found when it
  // was held, and only the name is looked up.
  if (spell_as_held(native)) {
    if (auto found = resolve_in_composed_folder(native)) return std::move(*found);
    return native;
  }
  // A folder named with its closing separator ("LORD\\") is looked up
  // as its last component, and keeps its separators: without this it
  // would go the slow way, reading every folder from the top.
  const size_t end = native.find_last_not_of('/');
  if (end != std::string::npos && end + 1 < native.size()) {
    if (auto found = resolve_in_composed_folder(native.substr(0, end + 1)))
      return *found + native.substr(end + 1);
  }
  if (auto found = resolve_in_composed_folder(native)) return std::move(*found);
  return resolve_each_component(native);
}

void split_path(std::string_view native, std::string& dir, std::string& base) {
  size_t slash = native.rfind('/');
  if (slash == std::string_view::npos) {
    dir.clear();
    base.assign(native);
  } else {
    dir.assign(native.substr(0, slash + 1));
    base.assign(native.substr(slash + 1));
  }
}

bool folder_of(const char* native_path, char* dir, size_t cap) noexcept {
  const char* slash = std::strrchr(native_path, '/');
  if (slash == nullptr) {
    if (cap < 2) return false;
    std::strcpy(dir, ".");
    return true;
  }
  const size_t n = static_cast<size_t>(slash - native_path);
  if (n + 1 > cap) return false;
  if (n == 0) {
    std::strcpy(dir, "/");
    return true;
  }
  std::memcpy(dir, native_path, n);
  dir[n] = '\0';
  return true;
}

}  // namespace pf
