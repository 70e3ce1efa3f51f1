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
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

#include "platform/held.h"
#include "platform/test_hooks.h"

namespace pf {

namespace {

// Every call on a path goes relative to the held folder the path lies in
// (held.h), where no symbolic link is followed; other paths go as given.
int real_open(const char* path, int flags, mode_t mode) {
  const at_name a = held_at(path);
  return ::openat(a.dir, a.name, a.held ? flags | O_NOFOLLOW : flags, mode);
}
int real_stat(const char* path, struct stat* st) {
  const at_name a = held_at(path);
  return ::fstatat(a.dir, a.name, st, a.held ? AT_SYMLINK_NOFOLLOW : 0);
}
int real_lstat(const char* path, struct stat* st) {
  const at_name a = held_at(path);
  return ::fstatat(a.dir, a.name, st, AT_SYMLINK_NOFOLLOW);
}
int real_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int real_statfs(const char* path, struct statfs* st) {
  const at_name a = held_at(path);
  return a.held ? ::fstatfs(a.dir, st) : ::statfs(path, st);
}
int real_fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
// A watch takes a path: a held folder is named through its descriptor in
// /proc, and a name in it is watched as the name itself (IN_DONT_FOLLOW).
// Without /proc the path is watched as given.
int real_add_watch(int fd, const char* path, uint32_t mask) {
  const at_name a = held_at(path);
  if (a.held) {
    char via[64 + PATH_MAX];
    const bool self = std::strcmp(a.name, ".") == 0;
    const int n = self ? std::snprintf(via, sizeof via, "/proc/self/fd/%d", a.dir)
                       : std::snprintf(via, sizeof via, "/proc/self/fd/%d/%s", a.dir, a.name);
    if (n > 0 && static_cast<size_t>(n) < sizeof via) {
      const int wd = ::inotify_add_watch(fd, via, self ? mask : mask | IN_DONT_FOLLOW);
      if (wd >= 0 || errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return wd;
    }
  }
  return ::inotify_add_watch(fd, path, mask);
}
int real_rm_watch(int fd, int wd) { return ::inotify_rm_watch(fd, wd); }
int real_rename(const char* from, const char* to) {
  const at_name a = held_at(from);
  const at_name b = held_at(to);
  return ::renameat(a.dir, a.name, b.dir, b.name);
}
int real_unlink(const char* path) {
  const at_name a = held_at(path);
  return ::unlinkat(a.dir, a.name, 0);
}
int real_link(const char* from, const char* to) {
  const at_name a = held_at(from);
  const at_name b = held_at(to);
  return ::linkat(a.dir, a.name, b.dir, b.name, 0);
}
// statx as stat gives it: the fields the programs read.
void from_statx(const struct statx& x, struct stat* out) {
  *out = {};
  out->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  out->st_ino = static_cast<ino_t>(x.stx_ino);
  out->st_mode = x.stx_mode;
  out->st_nlink = x.stx_nlink;
  out->st_uid = x.stx_uid;
  out->st_gid = x.stx_gid;
  out->st_size = static_cast<off_t>(x.stx_size);
  out->st_mtim.tv_sec = x.stx_mtime.tv_sec;
  out->st_mtim.tv_nsec = x.stx_mtime.tv_nsec;
  out->st_ctim.tv_sec = x.stx_ctime.tv_sec;
  out->st_ctim.tv_nsec = x.stx_ctime.tv_nsec;
}
int real_link_fd(int fd, const char* to) {
  const at_name b = held_at(to);
  char from[48];
  std::snprintf(from, sizeof from, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, from, b.dir, b.name, AT_SYMLINK_FOLLOW);
}
int real_stat_fresh(const char* path, struct stat* out) {
  const at_name a = held_at(path);
  struct statx x;
  const int follow = a.held ? AT_SYMLINK_NOFOLLOW : 0;
  if (::statx(a.dir, a.name, AT_STATX_FORCE_SYNC | follow, STATX_BASIC_STATS, &x) != 0)
    return errno == ENOSYS ? ::fstatat(a.dir, a.name, out, follow) : -1;
  from_statx(x, out);
  return 0;
}
int real_fstat_fresh(int fd, struct stat* out) {
  struct statx x;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &x) != 0)
    return errno == ENOSYS ? ::fstat(fd, out) : -1;
  from_statx(x, out);
  return 0;
}
int real_access(const char* path, int mode) {
  const at_name a = held_at(path);
  return ::faccessat(a.dir, a.name, mode, AT_EACCESS | (a.held ? AT_SYMLINK_NOFOLLOW : 0));
}
int real_open_dir(const char* path) {
  const at_name a = held_at(path);
  return ::openat(a.dir, a.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (a.held ? O_NOFOLLOW : 0));
}
long real_getdents(int fd, void* buf, size_t n) { return ::syscall(SYS_getdents64, fd, buf, n); }

// A constant: `sys` below starts as a copy of it before any code runs.
constexpr file_syscalls real_table = {
    .open = real_open,
    .read = ::read,
    .pread = ::pread,
    .write = ::write,
    .pwrite = ::pwrite,
    .rename = real_rename,
    .unlink = real_unlink,
    .fsync = ::fsync,
    .close = ::close,
    .ftruncate = ::ftruncate,
    .stat = real_stat,
    .lstat = real_lstat,
    .fstat = real_fstat,
    .statfs = real_statfs,
    .fcntl = real_fcntl,
    .fchown = ::fchown,
    .fchmod = ::fchmod,
    .inotify_add_watch = real_add_watch,
    .inotify_rm_watch = real_rm_watch,
    .getcwd = ::getcwd,
    .link = real_link,
    .link_fd = real_link_fd,
    .stat_fresh = real_stat_fresh,
    .fstat_fresh = real_fstat_fresh,
    .access = real_access,
    .open_dir = real_open_dir,
    .getdents = real_getdents,
    .read_events = ::read,
};

// The seam (sysio.h): the table in use, the fault it applies and what it
// counted. Plain counters: the programs have one thread. A signal handler
// that deletes a lock may bump `unlink` and `change` while the main line
// is between two calls, which only shifts later counts.
struct syscall_seam {
  file_syscalls table = real_table;
  fault installed;
  bool fired = false;
  int64_t calls[sys_kind_count] = {};
  // Calls on a path the fault is aimed at (fault::path_part), of its kind.
  int64_t aimed_calls = 0;
  // The call trace (trace_calls_to): one line per file-changing call and
  // per open, with their counts, so that a sweep can name the call it
  // failed. -1: no trace.
  int trace_fd = -1;
  // Where the counts go at a normal end (write_counts_at_exit), or null.
  const char* counts_path = nullptr;
};
// Constant-initialised: no initialiser runs for it at start-up, so a hook
// that installs a fault before main cannot be undone by one that runs later.
constinit syscall_seam seam;

int64_t& counter(sys_kind k) { return seam.calls[static_cast<int>(k)]; }

// One call of the fault table as it is counted and traced: its name, its
// kind, whether it changes a file (then it counts as a `change` too), and
// the file it is aimed at, by path or by descriptor (for the trace only).
struct counted_call {
  const char* name;
  sys_kind kind;
  bool changes = false;
  const char* path = nullptr;
  int fd = -1;
};

void trace(const counted_call& c) {
  const sys_kind k = c.kind;
  const char* path = c.path;
  const int fd = c.fd;
  char target[512] = "";
  if (!path && fd >= 0) {
    char link[64];
    ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    path = target;
  }
  auto count_if = [&](bool counted, sys_kind of) {
    return counted ? static_cast<long long>(counter(of)) : 0LL;
  };
  char line[800];
  const int n = ::snprintf(line, sizeof line, "change %lld any_open %lld read %lld dir %lld stat %lld other %lld %s %s\n",
                           count_if(c.changes, sys_kind::change), count_if(k == sys_kind::open, sys_kind::any_open),
                           count_if(k == sys_kind::read, sys_kind::read), count_if(k == sys_kind::dir, sys_kind::dir),
                           count_if(k == sys_kind::stat, sys_kind::stat), count_if(k == sys_kind::other, sys_kind::other),
                           c.name, path ? path : "");
  if (n > 0) (void)!::write(seam.trace_fd, line, n < static_cast<int>(sizeof line) ? static_cast<size_t>(n) : sizeof line - 1);
}

// Counts one call (as its kind, as `change` when it changes a file, as
// `any_open` when it opens), traces it, and tells whether the fault hits it.
bool hits(const counted_call& c) {
  const fault& f = seam.installed;
  bool hit = false;
  const bool aimed = f.path_part == nullptr ||
                     (c.path != nullptr && std::strstr(c.path, f.path_part) != nullptr);
  auto bump = [&](sys_kind of) {
    int64_t n = ++counter(of);
    if (f.kind == of && f.path_part != nullptr) n = aimed ? ++seam.aimed_calls : 0;
    if (f.nth > 0 && f.kind == of && aimed && (n == f.nth || (f.repeat && n > f.nth)))
      hit = true;
  };
  const sys_kind k = c.kind;
  bump(k);
  if (c.changes) bump(sys_kind::change);
  if (k == sys_kind::open) bump(sys_kind::any_open);
  const bool traced = c.changes || k == sys_kind::open || k == sys_kind::read || k == sys_kind::dir ||
                      k == sys_kind::stat || k == sys_kind::other;
  if (seam.trace_fd >= 0 && traced) trace(c);
  if (!hit) return false;
  seam.fired = true;
  if (f.error == 0) {
    // A crash: nothing of the program's own clean-up runs.
    ::raise(SIGKILL);
  }
  errno = f.error;
  return true;
}

// The failure a call of type R reports: null for a pointer, -1 otherwise.
template <class R>
R failure() {
  if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else
    return -1;
}

// A call of the fault table: counted and traced as `c`, then the real call,
// unless the fault hits it, which fails it with the fault's errno.
template <auto Call, class... A>
auto faulted(const counted_call& c, A... args) {
  using R = decltype((real_table.*Call)(args...));
  if (hits(c)) return failure<R>();
  return (real_table.*Call)(args...);
}

// An open that may write or create counts as a change.
bool may_change(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

using fs = file_syscalls;

const file_syscalls fault_table = {
    .open = [](const char* path, int flags, mode_t mode) {
      const bool changes = may_change(flags);
      return faulted<&fs::open>({.name = "open", .kind = sys_kind::open, .changes = changes, .path = path},
                                path, flags, mode);
    },
    .read = [](int fd, void* buf, size_t n) {
      return faulted<&fs::read>({.name = "read", .kind = sys_kind::read, .fd = fd}, fd, buf, n);
    },
    .pread = [](int fd, void* buf, size_t n, off_t off) {
      return faulted<&fs::pread>(
          {.name = "pread", .kind = sys_kind::read, .fd = fd}, fd, buf, n, off);
    },
    .write = [](int fd, const void* buf, size_t n) {
      return faulted<&fs::write>(
          {.name = "write", .kind = sys_kind::write, .changes = true, .fd = fd}, fd, buf, n);
    },
    .pwrite = [](int fd, const void* buf, size_t n, off_t off) {
      return faulted<&fs::pwrite>(
          {.name = "write", .kind = sys_kind::write, .changes = true, .fd = fd}, fd, buf, n, off);
    },
    .rename = [](const char* from, const char* to) {
      return faulted<&fs::rename>(
          {.name = "rename", .kind = sys_kind::rename, .changes = true, .path = from}, from, to);
    },
    .unlink = [](const char* path) {
      return faulted<&fs::unlink>(
          {.name = "unlink", .kind = sys_kind::unlink, .changes = true, .path = path}, path);
    },
    .fsync = [](int fd) {
      return faulted<&fs::fsync>({.name = "fsync", .kind = sys_kind::fsync, .changes = true, .fd = fd}, fd);
    },
    // A failed close still releases the descriptor, as the system's does.
    .close = [](int fd) {
      if (!hits({.name = "close", .kind = sys_kind::close})) return real_table.close(fd);
      const int e = errno;
      real_table.close(fd);
      errno = e;
      return -1;
    },
    .ftruncate = [](int fd, off_t len) {
      return faulted<&fs::ftruncate>(
          {.name = "ftruncate", .kind = sys_kind::ftruncate, .changes = true, .fd = fd}, fd, len);
    },
    .stat = [](const char* path, struct stat* st) {
      return faulted<&fs::stat>({.name = "stat", .kind = sys_kind::stat, .path = path}, path, st);
    },
    .lstat = [](const char* path, struct stat* st) {
      return faulted<&fs::lstat>({.name = "lstat", .kind = sys_kind::stat, .path = path}, path, st);
    },
    .fstat = [](int fd, struct stat* st) {
      return faulted<&fs::fstat>({.name = "fstat", .kind = sys_kind::stat, .fd = fd}, fd, st);
    },
    .statfs = [](const char* path, struct statfs* st) {
      return faulted<&fs::statfs>(
          {.name = "statfs", .kind = sys_kind::stat, .path = path}, path, st);
    },
    .fcntl = [](int fd, int cmd, int arg) {
      return faulted<&fs::fcntl>({.name = "fcntl", .kind = sys_kind::other}, fd, cmd, arg);
    },
    .fchown = [](int fd, uid_t owner, gid_t group) {
      return faulted<&fs::fchown>(
          {.name = "fchown", .kind = sys_kind::owner, .changes = true, .fd = fd}, fd, owner, group);
    },
    .fchmod = [](int fd, mode_t mode) {
      return faulted<&fs::fchmod>(
          {.name = "fchmod", .kind = sys_kind::owner, .changes = true, .fd = fd}, fd, mode);
    },
    .inotify_add_watch = [](int fd, const char* path, uint32_t mask) {
      return faulted<&fs::inotify_add_watch>(
          {.name = "inotify_add_watch", .kind = sys_kind::other}, fd, path, mask);
    },
    .inotify_rm_watch = [](int fd, int wd) {
      return faulted<&fs::inotify_rm_watch>(
          {.name = "inotify_rm_watch", .kind = sys_kind::other}, fd, wd);
    },
    .getcwd = [](char* buf, size_t size) {
      return faulted<&fs::getcwd>({.name = "getcwd", .kind = sys_kind::other}, buf, size);
    },
    // Traced by the name it makes.
    .link = [](const char* from, const char* to) {
      return faulted<&fs::link>(
          {.name = "link", .kind = sys_kind::rename, .changes = true, .path = to}, from, to);
    },
    .link_fd = [](int fd, const char* to) {
      return faulted<&fs::link_fd>(
          {.name = "link", .kind = sys_kind::rename, .changes = true, .path = to}, fd, to);
    },
    .stat_fresh = [](const char* path, struct stat* st) {
      return faulted<&fs::stat_fresh>(
          {.name = "stat_fresh", .kind = sys_kind::stat, .path = path}, path, st);
    },
    .fstat_fresh = [](int fd, struct stat* st) {
      return faulted<&fs::fstat_fresh>({.name = "fstat_fresh", .kind = sys_kind::stat, .fd = fd}, fd, st);
    },
    .access = [](const char* path, int mode) {
      return faulted<&fs::access>({.name = "access", .kind = sys_kind::stat, .path = path}, path, mode);
    },
    .open_dir = [](const char* path) {
      return faulted<&fs::open_dir>(
          {.name = "open_dir", .kind = sys_kind::dir, .path = path}, path);
    },
    .getdents = [](int fd, void* buf, size_t n) {
      return faulted<&fs::getdents>(
          {.name = "getdents", .kind = sys_kind::dir, .fd = fd}, fd, buf, n);
    },
    .read_events = [](int fd, void* buf, size_t n) {
      return faulted<&fs::read_events>(
          {.name = "read_events", .kind = sys_kind::other}, fd, buf, n);
    },
};

}  // namespace

// The table in use, inside the seam.
constinit file_syscalls& sys = seam.table;

const file_syscalls& real_syscalls() { return real_table; }

void install_fault(const fault& f) {
  seam.installed = f;
  seam.aimed_calls = 0;
  seam.fired = false;
  for (auto& c : seam.calls) c = 0;
  seam.table = fault_table;
}

void clear_fault() {
  seam.table = real_table;
  seam.installed = fault{};
  seam.fired = false;
  for (auto& c : seam.calls) c = 0;
}

int64_t calls_made(sys_kind k) { return counter(k); }

bool fault_fired() { return seam.fired; }

namespace {

constexpr const char* kind_names[sys_kind_count] = {
    "open", "read", "write", "rename", "unlink", "fsync", "close", "ftruncate", "change", "any_open",
    "stat", "dir", "other", "owner",
};

// Writes the counters and whether the fault fired to the file given to
// write_counts_at_exit, at a normal end of the program. A killed program
// writes nothing, which is how a sweep tells a kill from a normal end.
void write_counts() {
  FILE* out = ::fopen(seam.counts_path, "w");
  if (!out) return;
  ::fprintf(out, "fired %d\n", seam.fired ? 1 : 0);
  for (int i = 0; i < sys_kind_count; ++i) ::fprintf(out, "%s %lld\n", kind_names[i], static_cast<long long>(seam.calls[i]));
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

void trace_calls_to(int fd) { seam.trace_fd = fd; }

void write_counts_at_exit(const char* path) {
  if (!path || !*path || seam.counts_path) return;
  seam.counts_path = path;
  ::atexit(write_counts);
}

}  // namespace pf
