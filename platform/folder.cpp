// Reading a folder's entries, a block of getdents64 records at a time.
#include "platform/folder.h"

#include <errno.h>
#include <stdint.h>

#include <cstring>
#include <memory>

#include "platform/fdio.h"
#include "platform/sysio.h"

namespace pf {

bool read_folder(const std::string& dir, const std::function<bool(std::string_view name)>& each) {
  constexpr size_t buf_size = size_t{128} * 1024;
  int fd;
  do {
    fd = sys.open_dir(dir.empty() ? "." : dir.c_str());
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // The block for this read alone.
  const auto buf = std::make_unique_for_overwrite<char[]>(buf_size);
  for (;;) {
    const long n = sys.getdents(fd, buf.get(), buf_size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close_keeping_errno(fd);
      return false;
    }
    if (n == 0) break;
    for (long pos = 0; pos < n;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2),
      // type (1), then the name, NUL-terminated.
      uint16_t reclen;
      std::memcpy(&reclen, buf.get() + pos + 16, sizeof reclen);
      const std::string_view name(buf.get() + pos + 19);
      pos += reclen;
      if (name == "." || name == "..") continue;
      if (!each(name)) {
        sys.close(fd);
        return true;
      }
    }
  }
  sys.close(fd);
  return true;
}

}  // namespace pf
