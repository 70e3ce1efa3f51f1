// DOS-style path names on a case-sensitive file system.
//
// The programs compose file names the DOS way ("C:\LORD\" + "PLAYER.DAT").
// These helpers turn such a name into a native path and compare and split
// names, touching no file; finding the file on disk whatever the case of
// its directories and name is resolve.h's, which builds on them.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pf {

// The native form of a DOS name, with no file system access.
// Backslashes become '/'; a leading drive prefix ("C:") stands for the
// folder the environment names for it (ORPH_DRIVE_C, see drive.h), else it
// is dropped and the rest is taken from the root ("C:\LORD\X" and
// "C:LORD\X" give "/LORD/X", or "/srv/dos/c/LORD/X" with
// ORPH_DRIVE_C=/srv/dos/c). Forward slashes and names without a drive pass
// through unchanged.
std::string native_form(std::string_view dos_name);

// Pure: the ASCII lower case of c (other bytes, those above 127 included,
// as they are): the one case folding of every case-blind name compare.
constexpr char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Pure: ASCII case-blind equality.
bool same_name_nocase(std::string_view a, std::string_view b);

// Pure: DOS wildcard match, case-blind: '*' matches any run of characters
// (also none), '?' exactly one; every other character matches itself.
bool wild_match(std::string_view pattern, std::string_view name);

// Splits a native path into its directory (with trailing '/', or "" for the
// current directory) and its last component.
void split_path(std::string_view native, std::string& dir, std::string& base);

// Pure and async-signal-safe: writes the folder of a native path into dir
// (cap bytes): "." for a bare name, "/" for a name in the root. False when
// the folder does not fit.
bool folder_of(const char* native_path, char* dir, size_t cap) noexcept;

}  // namespace pf
