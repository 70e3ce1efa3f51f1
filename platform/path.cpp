// DOS names on a case-sensitive file system: the pure name helpers and the
// case-blind lookup of each component on disk.
#include "platform/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/dirindex.h"
#include "platform/sysio.h"
#include "platform/term.h"

namespace pf {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool exists(const std::string& native) {
  struct stat st;
  return sys.stat(native.c_str(), &st) == 0;
}

// Names in directory `dir` ("" = current directory) that equal `name`
// case-blind, sorted: from the folder's index when it has one, otherwise by
// reading the folder.
std::vector<std::string> scan_matches(const std::string& dir, std::string_view name);

std::vector<std::string> nocase_matches(const std::string& dir, std::string_view name) {
  std::vector<std::string> found;
  if (indexed_matches(dir, name, found)) return found;
  return scan_matches(dir, name);
}

// The same by reading the folder.
std::vector<std::string> scan_matches(const std::string& dir, std::string_view name) {
  std::vector<std::string> found;
  DIR* d = sys.opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return found;
  while (const dirent* e = sys.readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    if (same_name_nocase(n, name)) found.emplace_back(n);
  }
  sys.closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

// Of the case-blind matches of comp, the exact spelling when it is there
// (it can have appeared since the caller looked), else the first in sorted
// order; empty when there is none.
std::string pick(const std::vector<std::string>& m, std::string_view comp) {
  if (m.empty()) return {};
  const auto exact = std::find(m.begin(), m.end(), comp);
  return exact != m.end() ? *exact : m.front();
}

bool has_high_bytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
}

// Entries of `dir` that a component stands for when its own spelling is not
// there. A component with code-page-437 bytes 128..255 may be stored by the
// file system in UTF-8: its UTF-8 spelling counts as exact, so both exact
// spellings win over any case-blind match; then the case-blind matches of
// the component, then of its UTF-8 spelling.
std::vector<std::string> component_matches(const std::string& dir, std::string_view comp) {
  if (!has_high_bytes(comp)) return nocase_matches(dir, comp);
  const std::string utf8 = screen_bytes(comp, true);
  if (exists(dir + utf8)) return {utf8};
  std::vector<std::string> m = nocase_matches(dir, comp);
  if (m.empty()) m = nocase_matches(dir, utf8);
  return m;
}

}  // namespace

std::string native_form(std::string_view dos_name) {
  std::string out;
  out.reserve(dos_name.size() + 1);
  std::string_view rest = dos_name;
  bool had_drive = false;
  if (rest.size() >= 2 && rest[1] == ':' && is_drive_letter(rest[0])) {
    rest.remove_prefix(2);
    had_drive = true;
  }
  for (char c : rest) out.push_back(c == '\\' ? '/' : c);
  // A drive-qualified name always starts from the root, with or without
  // its own leading separator.
  if (had_drive && (out.empty() || out[0] != '/')) out.insert(out.begin(), '/');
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


std::string resolve_path(std::string_view dos_name) {
  return resolve_path(dos_name, name_expect::present);
}

std::string resolve_path(std::string_view dos_name, name_expect expect, bool* found) {
  bool found_here = false;
  if (!found) found = &found_here;
  *found = false;
  const std::string native = native_form(dos_name);
  if (native.empty()) return native;

  // The last component alone is looked up in its folder when the folder is
  // spelled exactly; a name with code-page-437 letters, which may be stored
  // in UTF-8, takes the walk below, which tries that spelling too.
  const size_t last_slash = native.rfind('/');
  std::string dir;
  std::string_view name;
  if (last_slash != std::string::npos && last_slash > 0 && last_slash + 1 < native.size()) {
    dir = native.substr(0, last_slash + 1);
    name = std::string_view(native.data() + last_slash + 1, native.size() - last_slash - 1);
    if (name == "." || name == ".." || has_high_bytes(name)) name = {};
  }

  // A name expected to be missing, in a folder with a live index: the
  // index's case-blind matches hold the exact spelling when it is there,
  // and pick() prefers it, as the look at it below would have.
  if (expect == name_expect::absent && !name.empty()) {
    std::vector<std::string> m;
    if (live_index_matches(dir, name, m)) {
      const std::string entry = pick(m, name);
      *found = !entry.empty();
      return entry.empty() ? native : dir + entry;
    }
  }

  if (exists(native)) {
    *found = true;
    return native;
  }

  // Most misses are a file not there yet in a folder spelled exactly (a
  // lock or mail file about to be created): then only the last component
  // is looked up.
  if (!name.empty()) {
    std::vector<std::string> m;
    const index_answer a = indexed_lookup(dir, name, m);
    if (a != index_answer::no_folder) {
      if (a == index_answer::none) m = scan_matches(dir, name);
      const std::string entry = pick(m, name);
      *found = !entry.empty();
      return entry.empty() ? native : dir + entry;
    }
    // Otherwise the folder is spelled in another case: every component
    // is looked up.
  }

  std::string out;
  size_t pos = 0;
  if (native[0] == '/') {
    out = "/";
    pos = 1;
  }
  while (pos <= native.size()) {
    size_t slash = native.find('/', pos);
    const bool last = slash == std::string::npos;
    std::string_view comp(native.data() + pos, (last ? native.size() : slash) - pos);
    const std::string sep = last ? "" : "/";

    if (comp.empty() || comp == "." || comp == "..") {
      out.append(comp).append(sep);
    } else if (exists(out + std::string(comp))) {
      out.append(comp).append(sep);
    } else {
      const std::string m = pick(component_matches(out, comp), comp);
      if (m.empty()) {
        // Missing here: this component and everything after it keep the
        // spelling they were given.
        out.append(native, pos, std::string::npos);
        return out;
      }
      out.append(m).append(sep);
    }
    if (last) break;
    pos = slash + 1;
  }
  *found = true;
  return out;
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

}  // namespace pf
