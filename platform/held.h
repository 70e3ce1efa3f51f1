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
#pragma once
#include <sys/types.h>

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

// Opens the folder a DOS folder name stands for (with or without its
// closing separator; "" is the current directory) and holds it for the
// rest of the run. Run as root, every symbolic link on the way must belong
// to root and stand in a folder that belongs to root and that no group or
// other account can write; otherwise it is not followed (err_unsafe_link,
// oserror.h, with `where` set to the link). Run as any other account the
// path is followed as the system does. A folder already held is not
// opened again. 0, or the errno of the failure (ENOENT, ENOTDIR, EACCES,
// err_unsafe_link, ...); `out` gets the folder when it is 0.
int hold_folder(std::string_view dos_dir, held_folder& out, std::string* where = nullptr);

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

// Drops every held folder (for tests that start a new world).
void release_held_folders();

}  // namespace pf
