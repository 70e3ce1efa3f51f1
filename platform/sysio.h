// The system calls through which every file and folder of the programs is
// opened, read, looked at, listed, written, renamed, deleted, synced,
// closed, cut and handed to its owner. They go through
// one table, so that a test can swap a call for one that fails (a full
// disk, an I/O error, a refused open) or ends the process there (a crash
// in mid-night), the way a storage engine's virtual file layer is tested.
// The normal build pays one indirect call per system call.
//
// Every failure, real or injected, leaves the reason in errno.
#pragma once
#include <stdint.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace pf {

struct file_syscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*pread)(int fd, void* buf, size_t n, off_t off);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t off);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*ftruncate)(int fd, off_t len);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*fstat)(int fd, struct stat* st);
  int (*statfs)(const char* path, struct statfs* st);
  int (*fcntl)(int fd, int cmd, int arg);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*inotify_add_watch)(int fd, const char* path, uint32_t mask);
  int (*inotify_rm_watch)(int fd, int wd);
  char* (*getcwd)(char* buf, size_t size);
  int (*link)(const char* from, const char* to);
  // Gives an open file (one made with O_TMPFILE, which has no name yet)
  // the name `to`: linkat through /proc/self/fd. EEXIST when the name is
  // taken.
  int (*link_fd)(int fd, const char* to);
  // The stat of a path as its file system holds it now: a FUSE or network
  // file system is asked again rather than answered from this machine's
  // cached attributes (statx with AT_STATX_FORCE_SYNC).
  int (*stat_fresh)(const char* path, struct stat* st);
  // The same for an open file.
  int (*fstat_fresh)(int fd, struct stat* st);
  // Whether this process may use the file or folder at path as `mode`
  // asks (R_OK, W_OK, X_OK), judged by its effective ids (faccessat with
  // AT_EACCESS); the name itself is judged, not what a link leads to.
  int (*access)(const char* path, int mode);
  // A folder opened for reading its entries, and one block of its entries
  // (getdents64: the bytes given, 0 at the end).
  int (*open_dir)(const char* path);
  long (*getdents)(int fd, void* buf, size_t n);
  // A read of a change-notification queue (counted as `other`, so that
  // `read` counts the reads of files alone).
  ssize_t (*read_events)(int fd, void* buf, size_t n);
};

// The table in use; starts as the real calls, set before any code runs. It
// lives in the seam's one object with the fault it applies (sysio.cpp);
// this names it.
extern constinit file_syscalls& sys;
// The real calls.
const file_syscalls& real_syscalls();

// ---- fault injection (tests and the fault-sweep tools) ------------------

// Kinds of call a fault can be aimed at. `change` counts every call that
// can change a file: an open that may write or create, write, pwrite,
// rename, link, link_fd, unlink, fsync, ftruncate, fchown and fchmod. `any_open`
// counts every open of a file. `read` is read and pread, `dir` a
// directory's open and each of its reads (open_dir, getdents), `stat`
// stat, lstat, fstat, statfs, stat_fresh and fstat_fresh, link a `rename`, `other`
// fcntl, the change watches and their notification reads, and getcwd;
// fchown and fchmod count as `owner`.
enum class sys_kind {
  open, read, write, rename, unlink, fsync, close, ftruncate, change, any_open,
  stat, dir, other, owner,
};
constexpr int sys_kind_count = 14;

struct fault {
  sys_kind kind = sys_kind::change;
  int64_t nth = 0;  // the call it hits, counted from 1 among calls of `kind`
  int error = 0;    // errno the call fails with; 0 ends the process there (SIGKILL)
  bool repeat = false;  // true: every call from the nth on fails, not just the nth
  // When set: only calls on a path that holds this text are counted for
  // `nth` (every call is still counted by calls_made).
  const char* path_part = nullptr;
};

// Swaps the table for counting wrappers that apply the fault (nth 0: count
// only, fail nothing). Counters start at 0.
void install_fault(const fault& f);
// Restores the real calls and clears the counters.
void clear_fault();
// Calls of a kind made since install_fault().
int64_t calls_made(sys_kind k);
// True once the installed fault has been applied.
bool fault_fired();

// Parses "KIND:N:ERRNO" or "KIND:N:ERRNO:repeat" (KIND as in sys_kind,
// lower case: change, any_open, open, write, ...). The test build of the
// programs takes it from its environment at start-up
// (tools/test_build_hook.cpp); the installed programs never read one.
// False when it does not parse.
bool parse_fault(const char* text, fault& out);

}  // namespace pf
