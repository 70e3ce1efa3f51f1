// Whole writes and reads on a descriptor.
// Offsets up to 4 GiB - 1 need a 64-bit off_t on 32-bit systems as well.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the C library's own switch, set on purpose
#define _FILE_OFFSET_BITS 64

#include "platform/fdio.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "platform/sysio.h"

namespace pf {

namespace {

// A full non-blocking descriptor gets this long to take more.
constexpr int writable_wait_ms = 1000;

// True once fd can take more, false (errno set) when it did not within the
// wait or the wait failed.
bool wait_writable(int fd) noexcept {
  for (;;) {
    struct pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, writable_wait_ms);
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) errno = EAGAIN;
    return false;
  }
}

}  // namespace

int open_retrying(const char* path, int flags, mode_t mode) noexcept {
  int fd;
  do {
    fd = sys.open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void close_keeping_errno(int fd) noexcept {
  const int err = errno;
  sys.close(fd);
  errno = err;
}

size_t write_all(int fd, const void* buf, size_t n, write_how how) noexcept {
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r;
    if (how.offset < 0) {
      r = how.direct ? ::write(fd, p + done, n - done) : sys.write(fd, p + done, n - done);
    } else {
      const off_t at = static_cast<off_t>(how.offset) + static_cast<off_t>(done);
      r = how.direct ? ::pwrite(fd, p + done, n - done, at) : sys.pwrite(fd, p + done, n - done, at);
    }
    if (r > 0) {
      done += static_cast<size_t>(r);
    } else if (r == 0) {
      errno = ENOSPC;  // nothing taken: the device is full
      break;
    } else if (errno == EINTR) {
      continue;
    } else {
      // Full for now (a non-blocking terminal or pipe): wait for room.
      const bool full = errno == EAGAIN || errno == EWOULDBLOCK;
      if (!full || !wait_writable(fd)) break;
    }
  }
  return done;
}

int64_t read_all(int fd, void* buf, size_t n, int64_t offset) noexcept {
  auto* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    const ssize_t r =
        offset < 0 ? sys.read(fd, p + got, n - got)
                   : sys.pread(fd, p + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

}  // namespace pf
