// DOS names on a case-sensitive file system: the pure name helpers (the
// lookup on disk is resolve.cpp's).
#include "platform/path.h"

#include <algorithm>
#include <cstring>

#include "platform/drive.h"

namespace pf {

namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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
