// Lock files: for a data file P, the file P with its last character replaced
// by 'X' means "in use". Advisory; held for one access. Other programs make
// empty lock files and only test that one exists; the locks this program
// makes hold a short token (program, host, pid, random number), so that at
// the release it deletes only a lock that is still its own, and so that a
// lock left by a run of this machine that has ended can be taken over at
// once.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace orph {

// The lock file's DOS name for a data file's DOS name.
std::string lock_name(std::string_view file_name);

// One take of a lock by get_access_hard: its entry in the program's list
// of held locks, the entry's generation (so that a release never drops a
// newer lock that reuses the entry) and the lock file's resolved native
// path ("" when its name was empty). Entry -1: the lock was not taken.
struct lock_hold {
  int slot = -1;
  uint32_t generation = 0;
  std::string path;
};

// Takes the lock: waits for the lock file to disappear (watching its folder,
// or looking every 10 to 20 ms), and makes it exclusively the moment it is
// free. A lock is taken over (and the take-over logged) only when its
// holder is gone: its token names a process of this machine that has
// ended, or the same lock file has stood unchanged for three seconds. A
// wait of over three seconds is logged; after a minute on a live holder,
// or when the lock cannot be made at all, it is not taken (reported; the
// caller must leave the access it guards alone). The lock file's path is
// resolved once here and used for every look, the create and the delete.
// The program remembers every lock it holds.
lock_hold get_access_hard(std::string_view file_name);

// Releases the lock of a hold taken with get_access_hard: deletes the lock
// file while it still holds this program's token. A lock file that another
// program took over (changed, emptied or deleted) is left alone and the
// fact logged. A hold already released (or whose entry release_all_locks
// dropped) is not touched again; the hold's entry is cleared (its path
// stays).
void unlock_file(lock_hold& hold);

// One hold of the lock of a data file, from construction to destruction
// (or release()): get_access_hard in the constructor, unlock_file at the
// release. Not copyable or movable: a hold belongs to the scope that took
// it.
class file_lock {
 public:
  explicit file_lock(std::string_view file_name) : hold_(get_access_hard(file_name)) {}
  ~file_lock() { release(); }
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;

  // Releases the lock now; later calls and the destructor do nothing.
  void release() { unlock_file(hold_); }
  // False when the lock could not be made (reported already; the caller
  // must leave the access it guards alone) or has been released.
  bool held() const { return hold_.slot >= 0; }
  // The lock file's resolved native path ("" when its name was empty).
  const std::string& lock_path() const { return hold_.path; }

 private:
  lock_hold hold_;
};

// Releases every lock this program holds, as above but without logging.
// Async-signal-safe.
void release_all_locks();

// Number of locks held now: the nightly page pause waits for a key only
// while it is 0, so that no other node is kept waiting on a lock.
int locks_held();

// The stop of the nightly program on a missing file: releases every lock,
// flushes the screen, restores the terminal and exits with status.
[[noreturn]] void stop_program(int status);

// Installs the signal handlers that release the held locks on SIGINT,
// SIGTERM and SIGHUP.
void install_lock_cleanup();

}  // namespace orph
