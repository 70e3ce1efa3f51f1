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
#include <vector>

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

// What the way to a folder is, looked at without holding it: the folder's
// owner, group and mode, and, for a program that runs as root, every
// symbolic link on the way that root may not follow on its own (one that
// another account owns, or that stands in a folder another account can
// write), with its path and owner; those are followed for the look.
// `error` is 0, or the errno of the look (ENOENT for a folder that is not
// there).
struct folder_way {
  struct link {
    std::string path;
    uid_t owner;
  };
  int error = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::string path;  // absolute native path, as resolved
  std::vector<link> links;
};
folder_way look_at_folder(std::string_view dos_dir);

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
