// Folders held open for the run.
//
// The programs work in a few folders (the start folder, LORD's, the
// add-on's) that other accounts may write: a folder there can be renamed
// and a symbolic link put in its place while a night runs. So each of them
// is opened once and held; from then on every call of the system-call table
// (sysio.h) on a path in one of them is made relative to the held
// descriptor (openat, fstatat, unlinkat, renameat, linkat), whatever the
// name of the folder leads to meanwhile. The paths the programs compose
// keep their form: the folder's spellings (as composed from the DOS name,
// as found on disk, and both made absolute) are mapped to the descriptor.
// A symbolic link in a held folder is never followed: an open there always
// carries O_NOFOLLOW, and a stat there looks at the name itself.
//
// This is the table of the held folders, which the system-call table and
// the name lookup (resolve.h) read; the opening of a folder to hold it,
// which finds the folder through that lookup, is hold.h's.
#pragma once
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace pf {

// What a held folder is.
struct held_folder {
  int fd = -1;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;        // permission bits and type, as fstat gives them
  std::string path;       // the absolute native path it was opened by
};

// Keeps `folder`, opened for DOS folder name `dos_dir`, for the rest of the
// run (held_folder_of finds it by that name), and maps each of `spellings`
// (the folder's names as prefixes of the names in it: with their closing
// '/', "" for the current directory) to its descriptor. `found` is the
// folder's spelling on disk, as resolve_path found it: what spell_as_held
// puts in. A spelling mapped already keeps its folder; past 32 spellings
// the rest are not mapped.
void keep_held_folder(std::string_view dos_dir, const held_folder& folder, const std::string& found,
                      std::initializer_list<std::string> spellings);

// The folder a DOS folder name was held as, when it is held.
const held_folder* held_folder_of(std::string_view dos_dir);

// Where a call on native path `path` is made: relative to a held folder's
// descriptor (`name` its last component, "." for the folder itself), or
// as given (dir AT_FDCWD, name the path itself). `held` tells which.
// Async-signal-safe: compares the path with the held spellings, nothing
// more.
struct at_name {
  int dir;
  const char* name;
  bool held;
};
at_name held_at(const char* path) noexcept;

// When native path `native` lies in a held folder, its folder part is
// replaced by the folder's spelling on disk (as resolve_path found it when
// the folder was held) and true returned; otherwise it is left alone.
bool spell_as_held(std::string& native);

// Drops every held folder (for tests that start a new world).
void release_held_folders();

}  // namespace pf
