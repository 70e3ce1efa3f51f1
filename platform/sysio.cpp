#include "platform/sysio.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace pf {

namespace {

int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int real_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int real_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int real_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int real_statfs(const char* path, struct statfs* st) { return ::statfs(path, st); }
int real_fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int real_add_watch(int fd, const char* path, uint32_t mask) { return ::inotify_add_watch(fd, path, mask); }
int real_rm_watch(int fd, int wd) { return ::inotify_rm_watch(fd, wd); }
int real_stat_fresh(const char* path, struct stat* out) {
  struct statx x;
  if (::statx(AT_FDCWD, path, AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &x) != 0)
    return errno == ENOSYS ? ::stat(path, out) : -1;
  *out = {};
  out->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  out->st_ino = static_cast<ino_t>(x.stx_ino);
  out->st_mode = x.stx_mode;
  out->st_nlink = x.stx_nlink;
  out->st_size = static_cast<off_t>(x.stx_size);
  out->st_mtim.tv_sec = x.stx_mtime.tv_sec;
  out->st_mtim.tv_nsec = x.stx_mtime.tv_nsec;
  out->st_ctim.tv_sec = x.stx_ctime.tv_sec;
  out->st_ctim.tv_nsec = x.stx_ctime.tv_nsec;
  return 0;
}
int real_open_dir(const char* path) { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
long real_getdents(int fd, void* buf, size_t n) { return ::syscall(SYS_getdents64, fd, buf, n); }

const file_syscalls real_table = {
    real_open,  ::read,       ::pread,      ::write,         ::pwrite,  ::rename,
    ::unlink,   ::fsync,      ::close,      ::ftruncate,     real_stat, real_lstat,
    real_fstat, real_statfs,  ::opendir,    ::readdir,       ::closedir, real_fcntl,
    ::fchown,   ::fchmod,     real_add_watch, real_rm_watch, ::getcwd,  ::link,
    real_stat_fresh, real_open_dir, real_getdents,
    ::read,
};

fault g_fault;
bool g_fired = false;
// Plain counters: the programs have one thread. A signal handler that
// deletes a lock may bump `unlink` and `change` while the main line is
// between two calls, which only shifts later counts.
int64_t g_calls[sys_kind_count];

int64_t& counter(sys_kind k) { return g_calls[static_cast<int>(k)]; }

// The fault-sweep hook's call trace (ORPH_FAULT_TRACE, see below): one
// line per file-changing call and per open, with their counts, so that a
// sweep can name the call it failed. -1: no trace.
int g_trace_fd = -1;
void trace(const char* call, sys_kind k, bool changes, const char* path, int fd) {
  char target[512] = "";
  if (!path && fd >= 0) {
    char link[64];
    ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    path = target;
  }
  auto count_if = [&](bool counted, sys_kind c) {
    return counted ? static_cast<long long>(counter(c)) : 0LL;
  };
  char line[800];
  const int n = ::snprintf(line, sizeof line, "change %lld any_open %lld read %lld dir %lld stat %lld other %lld %s %s\n",
                           count_if(changes, sys_kind::change), count_if(k == sys_kind::open, sys_kind::any_open),
                           count_if(k == sys_kind::read, sys_kind::read), count_if(k == sys_kind::dir, sys_kind::dir),
                           count_if(k == sys_kind::stat, sys_kind::stat), count_if(k == sys_kind::other, sys_kind::other),
                           call, path ? path : "");
  if (n > 0) (void)!::write(g_trace_fd, line, n < static_cast<int>(sizeof line) ? static_cast<size_t>(n) : sizeof line - 1);
}

// Counts one call of kind k (and of `change` when it changes a file, of
// `any_open` when it opens) and tells whether the fault hits it. call, path
// or fd name the call and the file, for the trace only.
bool hits(const char* call, sys_kind k, bool changes, const char* path = nullptr, int fd = -1) {
  bool hit = false;
  auto bump = [&](sys_kind c) {
    const int64_t n = ++counter(c);
    if (g_fault.nth > 0 && g_fault.kind == c && (n == g_fault.nth || (g_fault.repeat && n > g_fault.nth)))
      hit = true;
  };
  bump(k);
  if (changes) bump(sys_kind::change);
  if (k == sys_kind::open) bump(sys_kind::any_open);
  const bool traced = changes || k == sys_kind::open || k == sys_kind::read || k == sys_kind::dir ||
                      k == sys_kind::stat || k == sys_kind::other;
  if (g_trace_fd >= 0 && traced) trace(call, k, changes, path, fd);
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
  if (hits("open", sys_kind::open, changes, path)) return -1;
  return real_table.open(path, flags, mode);
}
ssize_t f_read(int fd, void* buf, size_t n) {
  if (hits("read", sys_kind::read, false, nullptr, fd)) return -1;
  return real_table.read(fd, buf, n);
}
ssize_t f_pread(int fd, void* buf, size_t n, off_t off) {
  if (hits("pread", sys_kind::read, false, nullptr, fd)) return -1;
  return real_table.pread(fd, buf, n, off);
}
ssize_t f_write(int fd, const void* buf, size_t n) {
  if (hits("write", sys_kind::write, true, nullptr, fd)) return -1;
  return real_table.write(fd, buf, n);
}
ssize_t f_pwrite(int fd, const void* buf, size_t n, off_t off) {
  if (hits("write", sys_kind::write, true, nullptr, fd)) return -1;
  return real_table.pwrite(fd, buf, n, off);
}
int f_rename(const char* from, const char* to) {
  if (hits("rename", sys_kind::rename, true, from)) return -1;
  return real_table.rename(from, to);
}
int f_unlink(const char* path) {
  if (hits("unlink", sys_kind::unlink, true, path)) return -1;
  return real_table.unlink(path);
}
int f_fsync(int fd) {
  if (hits("fsync", sys_kind::fsync, true, nullptr, fd)) return -1;
  return real_table.fsync(fd);
}
// A failed close still releases the descriptor, as the system's does.
int f_close(int fd) {
  if (hits("close", sys_kind::close, false)) {
    const int e = errno;
    real_table.close(fd);
    errno = e;
    return -1;
  }
  return real_table.close(fd);
}
int f_ftruncate(int fd, off_t len) {
  if (hits("ftruncate", sys_kind::ftruncate, true, nullptr, fd)) return -1;
  return real_table.ftruncate(fd, len);
}
int f_stat(const char* path, struct stat* st) {
  if (hits("stat", sys_kind::stat, false, path)) return -1;
  return real_table.stat(path, st);
}
int f_lstat(const char* path, struct stat* st) {
  if (hits("lstat", sys_kind::stat, false, path)) return -1;
  return real_table.lstat(path, st);
}
int f_fstat(int fd, struct stat* st) {
  if (hits("fstat", sys_kind::stat, false, nullptr, fd)) return -1;
  return real_table.fstat(fd, st);
}
int f_statfs(const char* path, struct statfs* st) {
  if (hits("statfs", sys_kind::stat, false, path)) return -1;
  return real_table.statfs(path, st);
}
DIR* f_opendir(const char* path) {
  if (hits("opendir", sys_kind::dir, false, path)) return nullptr;
  return real_table.opendir(path);
}
struct dirent* f_readdir(DIR* d) {
  if (hits("readdir", sys_kind::dir, false, nullptr, d ? ::dirfd(d) : -1)) return nullptr;
  return real_table.readdir(d);
}
// Like close, a failed closedir still frees the stream.
int f_closedir(DIR* d) {
  if (hits("closedir", sys_kind::close, false)) {
    const int e = errno;
    real_table.closedir(d);
    errno = e;
    return -1;
  }
  return real_table.closedir(d);
}
int f_fcntl(int fd, int cmd, int arg) {
  if (hits("fcntl", sys_kind::other, false)) return -1;
  return real_table.fcntl(fd, cmd, arg);
}
int f_fchown(int fd, uid_t owner, gid_t group) {
  if (hits("fchown", sys_kind::owner, true, nullptr, fd)) return -1;
  return real_table.fchown(fd, owner, group);
}
int f_fchmod(int fd, mode_t mode) {
  if (hits("fchmod", sys_kind::owner, true, nullptr, fd)) return -1;
  return real_table.fchmod(fd, mode);
}
int f_add_watch(int fd, const char* path, uint32_t mask) {
  if (hits("inotify_add_watch", sys_kind::other, false)) return -1;
  return real_table.inotify_add_watch(fd, path, mask);
}
int f_rm_watch(int fd, int wd) {
  if (hits("inotify_rm_watch", sys_kind::other, false)) return -1;
  return real_table.inotify_rm_watch(fd, wd);
}
char* f_getcwd(char* buf, size_t size) {
  if (hits("getcwd", sys_kind::other, false)) return nullptr;
  return real_table.getcwd(buf, size);
}
ssize_t f_read_events(int fd, void* buf, size_t n) {
  if (hits("read_events", sys_kind::other, false)) return -1;
  return real_table.read_events(fd, buf, n);
}
int f_link(const char* from, const char* to) {
  if (hits("link", sys_kind::rename, true, to)) return -1;
  return real_table.link(from, to);
}
int f_stat_fresh(const char* path, struct stat* st) {
  if (hits("stat_fresh", sys_kind::stat, false, path)) return -1;
  return real_table.stat_fresh(path, st);
}
int f_open_dir(const char* path) {
  if (hits("open_dir", sys_kind::dir, false, path)) return -1;
  return real_table.open_dir(path);
}
long f_getdents(int fd, void* buf, size_t n) {
  if (hits("getdents", sys_kind::dir, false, nullptr, fd)) return -1;
  return real_table.getdents(fd, buf, n);
}

const file_syscalls fault_table = {
    f_open,   f_read,    f_pread,   f_write,   f_pwrite,  f_rename,    f_unlink,   f_fsync,
    f_close,  f_ftruncate, f_stat,  f_lstat,   f_fstat,   f_statfs,    f_opendir,  f_readdir,
    f_closedir, f_fcntl, f_fchown,  f_fchmod,  f_add_watch, f_rm_watch, f_getcwd,  f_link,
    f_stat_fresh, f_open_dir, f_getdents,
    f_read_events,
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

namespace {

constexpr const char* kind_names[sys_kind_count] = {
    "open", "read", "write", "rename", "unlink", "fsync", "close", "ftruncate", "change", "any_open",
    "stat", "dir", "other", "owner",
};

const char* g_counts_path = nullptr;

// Writes the counters and whether the fault fired to the file named by
// ORPH_FAULT_COUNTS, at a normal end of the program. A killed program
// writes nothing, which is how a sweep tells a kill from a normal end.
void write_counts() {
  FILE* out = ::fopen(g_counts_path, "w");
  if (!out) return;
  ::fprintf(out, "fired %d\n", g_fired ? 1 : 0);
  for (int i = 0; i < sys_kind_count; ++i) ::fprintf(out, "%s %lld\n", kind_names[i], static_cast<long long>(g_calls[i]));
  ::fclose(out);
}

}  // namespace

bool parse_fault(const char* text, fault& out) {
  if (!text) return false;
  const char* colon = ::strchr(text, ':');
  if (!colon) return false;
  const size_t klen = static_cast<size_t>(colon - text);
  int kind = -1;
  for (int i = 0; i < sys_kind_count; ++i)
    if (::strlen(kind_names[i]) == klen && ::strncmp(text, kind_names[i], klen) == 0) kind = i;
  if (kind < 0) return false;
  long long nth = -1;
  int err = -1, used = 0;
  if (::sscanf(colon + 1, "%lld:%d%n", &nth, &err, &used) != 2 || nth < 0 || err < 0) return false;
  const char* rest = colon + 1 + used;
  bool repeat = false;
  if (::strcmp(rest, ":repeat") == 0)
    repeat = true;
  else if (*rest != '\0')
    return false;
  out = fault{static_cast<sys_kind>(kind), nth, err, repeat};
  return true;
}

namespace {

// The fault-sweep hook, read once when the program starts (before main):
//   ORPH_FAULT=KIND:N:ERRNO[:repeat]
// fails the Nth call of KIND (a name of sys_kind: change, any_open, open,
// write, unlink, ...) with ERRNO, or every call from the Nth on with
// ":repeat"; ERRNO 0 kills the process at that call; N 0 only counts.
//   ORPH_FAULT_COUNTS=FILE
// names a file that gets the call counts at a normal end.
//   ORPH_FAULT_TRACE=FILE
// names a file that gets one line per open and per file-changing call,
// with their counts and the file's path.
// It is built into every program: the tools that sweep faults drive the
// real executables, and the cost is one getenv at start-up. A value that
// does not parse is ignored, so that a typo cannot pass for a clean run
// silently, a sweep checks the counts file, which is written only when
// the hook is in force.
struct env_hook {
  env_hook() {
    fault f;
    if (!parse_fault(::getenv("ORPH_FAULT"), f)) return;
    install_fault(f);
    g_counts_path = ::getenv("ORPH_FAULT_COUNTS");
    if (const char* t = ::getenv("ORPH_FAULT_TRACE"); t && *t)
      g_trace_fd = ::open(t, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (g_counts_path && *g_counts_path) ::atexit(write_counts);
  }
};
// Defined after `sys`, so that the table is set before the hook swaps it.
const env_hook hook;

}  // namespace

}  // namespace pf
