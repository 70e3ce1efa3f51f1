// Reading a folder's entries, a block of getdents64 records at a time.
#include "platform/folder.h"

#include <errno.h>
#include <stdint.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/fdio.h"
#include "platform/sysio.h"

namespace pf {

namespace {

int open_folder(const std::string& dir) {
  int fd;
  do {
    fd = sys.open_dir(dir.empty() ? "." : dir.c_str());
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// read_folder's loop over folder fd, which it closes.
bool read_open_folder(int fd, const std::function<bool(std::string_view name)>& each) {
  constexpr size_t buf_size = size_t{128} * 1024;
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

}  // namespace

bool read_folder(const std::string& dir, const std::function<bool(std::string_view name)>& each) {
  const int fd = open_folder(dir);
  return fd >= 0 && read_open_folder(fd, each);
}

bool read_folder_names(const std::string& dir, std::vector<std::string>& names) {
  const int fd = open_folder(dir);
  if (fd < 0) return false;
  struct stat st {};
  if (sys.fstat(fd, &st) == 0)
    names.reserve(names.size() + static_cast<size_t>(std::clamp<off_t>(st.st_size / 16, 16, off_t{1} << 20)));
  return read_open_folder(fd, [&names](std::string_view n) {
    names.emplace_back(n);
    return true;
  });
}

}  // namespace pf
