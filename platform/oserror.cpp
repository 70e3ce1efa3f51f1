/*
 * Makes names absolute by disk lookup, then by spelling alone, then by prefixing the current
 * directory; error texts come from a separate switch that shares no state with this.
 */
#include "platform/oserror.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "platform/path.h"
#include "platform/resolve.h"
#include "platform/sysio.h"

namespace pf {

std::string current_dir() {
  char buf[PATH_MAX];
  if (sys.getcwd(buf, sizeof buf) == nullptr) return std::string();
  return std::string(buf);
}

std::string full_path(std::string_view dos_name) {
  std::string native = resolve_path(dos_name);
  // A name that resolves to nothing still gets a path to show.
  if (native.empty()) native = native_form(dos_name);
  if (!native.empty() && native[0] == '/') return native;
  std::string dir = current_dir();
  // Without a current directory the name stays relative; back() on an empty string would be
  // undefined.
  if (dir.empty()) return native;
  // In the root, "/" plus "X" must give "/X", not "//X".
  if (dir.back() != '/') dir += '/';
  return dir + native;
}

std::string error_text(int err) {
  switch (err) {
    case err_symlink: return "a symbolic link, not followed";
    case err_not_regular: return "not a regular file";
    case err_links: return "a file with more than one link, not written";
    case err_not_roots: return "not owned by root, not written as root";
    case err_unsafe_link:
      return "a symbolic link that is not root's alone (another account owns it or can write its "
             "folder), not followed as root";
    case err_write_protected:
      return "write-protected for this account by its permission bits, not written";
    // The returned string copies strerror's text, which a later call may overwrite.
    default: return ::strerror(err);
  }
}

}  // namespace pf
