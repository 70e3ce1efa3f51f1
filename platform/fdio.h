// Whole writes and whole reads on a descriptor: the one loop every file,
// lock file and screen write goes through, the one loop that reads a range
// of a file whole, and the open that a signal does not interrupt.
//
// All are async-signal-safe: they make open(2), close(2), write(2),
// pwrite(2), read(2), pread(2) and poll(2) calls only (directly or through the seam's table of
// calls, which is plain data), allocate nothing and touch no locale or
// stdio. A signal handler that calls them keeps errno itself.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace pf {

// open(2) through the seam's table, tried again when a signal interrupts
// it. The descriptor, or -1 with errno.
int open_retrying(const char* path, int flags, mode_t mode = 0666) noexcept;

// close(2) through the seam's table with errno left as it was: for the
// way out after a failed call, whose errno is the one to report.
void close_keeping_errno(int fd) noexcept;

// Where and how write_all() writes.
struct write_how {
  // Where in the file (pwrite); -1: where the descriptor stands (write,
  // at the end for a descriptor in append mode).
  int64_t offset = -1;
  // The system's own call rather than the seam's table (sysio.h): for the
  // screen and standard output, whose writes no fault is aimed at.
  bool direct = false;
};

// Writes all n bytes of buf: loops on short writes and EINTR, and waits
// (poll) for a non-blocking descriptor that takes nothing now (EAGAIN) to
// become writable, up to a second each time. Returns the bytes written: n,
// or fewer with errno telling why (ENOSPC when the system took nothing,
// EAGAIN when a wait ran out).
size_t write_all(int fd, const void* buf, size_t n, write_how how = {}) noexcept;

// Reads n bytes at `offset` (pread; -1: where the descriptor stands, read)
// through the seam's table, looping on short reads and EINTR until n are
// read or the end is reached. Returns the bytes read (fewer than n only at
// the end), or -1 with errno kept when a read failed: the bytes before the
// failure are no answer a caller can trust whole.
int64_t read_all(int fd, void* buf, size_t n, int64_t offset = -1) noexcept;

}  // namespace pf
