// Opening a folder to hold it for the run (held.h), and looking at the
// way to one. Run as root, the way is walked one component at a time, and
// a symbolic link on it is followed only when it is root's alone.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/held.h"

namespace pf {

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

}  // namespace pf
