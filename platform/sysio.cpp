#include "platform/sysio.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

namespace pf {

namespace {

int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

const file_syscalls real_table = {
    real_open, ::read, ::pread, ::write, ::pwrite, ::rename, ::unlink, ::fsync, ::close, ::ftruncate,
};

fault g_fault;
bool g_fired = false;
// Plain counters: the programs have one thread. A signal handler that
// deletes a lock may bump `unlink` and `change` while the main line is
// between two calls, which only shifts later counts.
int64_t g_calls[sys_kind_count];

int64_t& counter(sys_kind k) { return g_calls[static_cast<int>(k)]; }

// Counts one call of kind k (and of `change` when it changes a file, of
// `any_open` when it opens) and tells whether the fault hits it.
bool hits(sys_kind k, bool changes) {
  bool hit = false;
  auto bump = [&](sys_kind c) {
    const int64_t n = ++counter(c);
    if (g_fault.nth > 0 && g_fault.kind == c && (n == g_fault.nth || (g_fault.repeat && n > g_fault.nth)))
      hit = true;
  };
  bump(k);
  if (changes) bump(sys_kind::change);
  if (k == sys_kind::open) bump(sys_kind::any_open);
  if (!hit) return false;
  g_fired = true;
  if (g_fault.error == 0) {
    // A crash: nothing of the program's own clean-up runs.
    ::raise(SIGKILL);
  }
  errno = g_fault.error;
  return true;
}

int f_open(const char* path, int flags, mode_t mode) {
  const bool changes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
  if (hits(sys_kind::open, changes)) return -1;
  return real_table.open(path, flags, mode);
}
ssize_t f_read(int fd, void* buf, size_t n) {
  if (hits(sys_kind::read, false)) return -1;
  return real_table.read(fd, buf, n);
}
ssize_t f_pread(int fd, void* buf, size_t n, off_t off) {
  if (hits(sys_kind::read, false)) return -1;
  return real_table.pread(fd, buf, n, off);
}
ssize_t f_write(int fd, const void* buf, size_t n) {
  if (hits(sys_kind::write, true)) return -1;
  return real_table.write(fd, buf, n);
}
ssize_t f_pwrite(int fd, const void* buf, size_t n, off_t off) {
  if (hits(sys_kind::write, true)) return -1;
  return real_table.pwrite(fd, buf, n, off);
}
int f_rename(const char* from, const char* to) {
  if (hits(sys_kind::rename, true)) return -1;
  return real_table.rename(from, to);
}
int f_unlink(const char* path) {
  if (hits(sys_kind::unlink, true)) return -1;
  return real_table.unlink(path);
}
int f_fsync(int fd) {
  if (hits(sys_kind::fsync, true)) return -1;
  return real_table.fsync(fd);
}
// A failed close still releases the descriptor, as the system's does.
int f_close(int fd) {
  if (hits(sys_kind::close, false)) {
    const int e = errno;
    real_table.close(fd);
    errno = e;
    return -1;
  }
  return real_table.close(fd);
}
int f_ftruncate(int fd, off_t len) {
  if (hits(sys_kind::ftruncate, true)) return -1;
  return real_table.ftruncate(fd, len);
}

const file_syscalls fault_table = {
    f_open, f_read, f_pread, f_write, f_pwrite, f_rename, f_unlink, f_fsync, f_close, f_ftruncate,
};

}  // namespace

file_syscalls sys = real_table;

const file_syscalls& real_syscalls() { return real_table; }

void install_fault(const fault& f) {
  g_fault = f;
  g_fired = false;
  for (auto& c : g_calls) c = 0;
  sys = fault_table;
}

void clear_fault() {
  sys = real_table;
  g_fault = fault{};
  g_fired = false;
  for (auto& c : g_calls) c = 0;
}

int64_t calls_made(sys_kind k) { return counter(k); }

bool fault_fired() { return g_fired; }

}  // namespace pf
