// Services the lock-file bookkeeping needs beyond the DOS file calls. They
// work on native paths that were resolved once when the lock was taken, and
// the ones a signal handler uses (checked release, plain delete) make only
// system calls: no allocation, no locale, no stdio.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The critical sections a lock's take and release run in (their entry in
// the program's list of held locks made or dropped with no fatal signal's
// clean-up in between).
#include "platform/fatal_section.h"

namespace pf {

// Deletes the file at a native path (already resolved, no DOS name
// handling). Async-signal-safe: one system call, no allocation.
// True when the file was deleted.
bool unlink_native(const char* native_path) noexcept;

// What a lock file of ours holds: "<program> <host> <pid> <random>
// <boot>:<pid namespace>", so that the program can tell at its release
// whether the file is still the one it made, and another run on the same
// machine, boot and pid namespace can tell that the holder has ended.
struct lock_token {
  static constexpr size_t capacity = 160;
  char text[capacity] = {};
  size_t size = 0;
};

// A fresh token for this process: its short program name, this machine's
// host name, its pid, a random 64-bit number (a new one for every call),
// and the first 16 hex digits of this boot's id with the inode number of
// its pid namespace.
lock_token make_lock_token();

// Result of making a lock file.
enum class lock_create {
  made,     // the file is ours, the token written
  held,     // a regular file of that name is there: someone holds it
  gone,     // something was there that vanished before the look
  refused,  // cannot be made here (no directory, a directory in its place, ...)
};

// A lock file this program made: the descriptor of the file, kept open
// from its create to its release, through which the release and the
// refresh check that the name still leads to it, so that neither ever
// opens the name (which another program may have replaced by anything
// meanwhile, a FIFO among them).
struct made_lock {
  int fd = -1;
  bool remote = false;  // on a network or FUSE mount (made through link())
  bool fuse = false;
};

// Makes the lock file at native_path, exclusively: `held` when a file of
// that name exists. On a local file system the exclusive create decides;
// on a network or FUSE mount, where an exclusive create is not atomic on
// every server, the token is written to a uniquely named file beside it,
// which is linked to the lock's name, and the lock is ours when the link
// was made (or, after an EEXIST that a lost reply can give, when that file
// has two links). The token is in the file before it has the lock's name;
// a token that cannot be written makes no lock (`refused`, errno the
// write's). `written` gets the token's size when the lock is made, and
// `made` the kept descriptor.
lock_create make_lock_file(const char* native_path, const lock_token& token, size_t& written,
                           made_lock& made) noexcept;

// One look at a lock file someone else holds: which file it is (device,
// inode, times, size) and the first bytes it holds. Two looks at the same
// unchanged file compare equal; a file deleted and made again, written or
// touched in between does not.
struct lock_seen {
  bool there = false;
  bool regular = false;
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
  char bytes[lock_token::capacity] = {};
  size_t n = 0;
};
lock_seen look_at_lock(const char* native_path) noexcept;
bool same_lock(const lock_seen& a, const lock_seen& b) noexcept;

// True when the lock's token names a process of this machine, this boot
// and this pid namespace that no longer exists; false for a live holder
// and for a lock of unknown origin (empty, another program's, another
// machine's, another container's with the same host name, an older
// token that names no boot).
bool holder_has_ended(const lock_seen& seen) noexcept;

// Deletes a lock that is to be taken over, only while it is still the file
// `seen` describes: renamed aside first, and put back when the file taken
// proves to be another one. True when it is gone.
bool remove_stale_lock(const char* native_path, const lock_seen& seen) noexcept;

// Marks a lock file of ours as still in use (a new modification time), so
// that a node that waits for it sees it change and does not take it over.
// Only while its name still leads to the file made (made_lock) and that
// holds exactly `token` (size bytes): a lock another program took over is
// left as it is.
void touch_lock_file(const made_lock& made, const char* native_path, const char* token,
                     size_t size) noexcept;

// True when the folder of native_path holds another spelling (case-blind)
// of its last component beside the exact one: another program's lock of
// the same name. Looked up through the folder's live index where it has
// one, else by reading the folder.
bool another_spelling(const std::string& native_path);

// Waits for a change in the folder of a lock file: a change notification
// where the folder has them (a local file system), else the timeout alone.
class lock_waiter {
 public:
  explicit lock_waiter(const std::string& native_path);
  ~lock_waiter();
  lock_waiter(const lock_waiter&) = delete;
  lock_waiter& operator=(const lock_waiter&) = delete;
  // Waits at most ms milliseconds (after writing the screen output gathered
  // so far); true when the lock's name (any spelling) was created, deleted,
  // renamed or written meanwhile.
  bool wait(int ms);

 private:
  int fd_ = -1;
  int wd_ = -1;
  std::string name_;
};

// Result of a checked release.
enum class lock_release {
  removed,  // the file still held our token and is deleted
  changed,  // it holds something else now: another program's; left alone
  emptied,  // it is empty now (taken over by a program that writes nothing)
  missing,  // it is gone already
  failed,   // it could not be read or deleted (errno tells why); still there
};

// Deletes the lock file only while its name still leads to the file made
// (made_lock) and that holds exactly `token` (size bytes; 0 means "an
// empty file is ours"), and closes the kept descriptor. A check or delete
// the system refused is tried once more. Async-signal-safe: fstat, a look
// at the name, pread, unlink and close.
lock_release release_lock_file(made_lock& made, const char* native_path, const char* token,
                               size_t size) noexcept;

}  // namespace pf
