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
#include <vector>

#include "platform/lockfs.h"

namespace orph {

// The lock file's DOS name for a data file's DOS name.
std::string lock_name(std::string_view file_name);

// Why a lock could not be taken (its access must then be left alone).
enum class lock_refusal {
  none,
  no_name,        // the data file's name is empty
  path_too_long,  // the lock's path does not fit the table of held locks
  too_many,       // the table of held locks is full
  not_a_file,     // something that is no file stands under the lock's name
  held_a_minute,  // another program held it for a minute, alive
  system,         // the create failed (error)
};

// How the lock was had from another program.
enum class lock_takeover {
  none,
  holder_ended,  // its token named a process of this machine that has ended
  outstayed,     // it stood unchanged for three seconds: its holder may
                 // still be at work on the file, so a change may be lost
};

// One take of a lock by get_access_hard: its entry in the program's list
// of held locks, the entry's generation (so that a release never drops a
// newer lock that reuses the entry) and the lock file's resolved native
// path ("" when its name was empty), with what happened on the way for the
// caller to report. Entry -1: the lock was not taken.
struct lock_hold {
  int slot = -1;
  uint32_t generation = 0;
  std::string path;
  lock_refusal refused = lock_refusal::none;
  int error = 0;  // refused == system: the create's errno
  lock_takeover took_over = lock_takeover::none;  // the last take-over on the way
  bool outstayed = false;  // one of the take-overs on the way was `outstayed`
  int64_t waited_ms = 0;   // from the first try to the take, less paced_ms
  int64_t paced_ms = 0;    // waited so that the lock had its rest (no error)
  bool remote = false;     // made on a network or FUSE mount
};

// How long the same lock must stand unchanged before it counts as left
// behind: a wait longer than this is worth a line in the error log.
constexpr int64_t lock_stale_after_ms = 3000;

// The pace of this program's takes of one lock. A DOS node that finds a
// lock looks again a second later, and again, and after its third look
// takes the lock over whoever holds it. So no lock is kept busy (held, in
// one hold or in holds less than lock_rest_ms apart) for more than
// lock_busy_limit_ms in a row: three looks a second apart then always
// find it free at one of them, with a tenth of a second to spare for a
// node whose second runs long.
constexpr int64_t lock_busy_limit_ms = 2000;
constexpr int64_t lock_rest_ms = 1100;
// How long one access holds a lock at most, on any disk: the bound of a
// take that gives none.
constexpr int64_t lock_one_access_ms = 500;

// Takes the lock: waits for the lock file to disappear (watching its folder,
// or looking every 10 to 20 ms), and makes it exclusively the moment it is
// free. A lock is taken over only when its holder is gone: its token names
// a process of this machine that has ended, or the same lock file has
// stood unchanged for three seconds. After a minute on a live holder, or
// when the lock cannot be made at all, it is not taken (the caller must
// leave the access it guards alone). The lock file's path is resolved once
// here and used for every look, the create and the delete. The program
// remembers every lock it holds.
//
// longest_hold_ms is the longest the caller will hold the lock (one
// access by default; a block's time limit for a hold over a block of
// records). Each lock's takes are paced by its resolved path: a take that
// comes less than lock_rest_ms after this program released the same lock,
// while the busy stretch those holds make, with the coming hold, could
// pass lock_busy_limit_ms, first waits until the lock has been free for
// lock_rest_ms (paced_ms; no error, nothing reported), and a new stretch
// begins. A hold that lasted longer than its bound makes the next take
// wait so too. The first take of a lock, and one after lock_rest_ms free,
// never waits for its pace; the lock's name, token and bytes, and the
// order in which locks nest, are the same either way. A take that waits
// for its pace while this program holds other locks keeps them that much
// longer: the bound of a hold covers the takes nested in it.
lock_hold get_access_hard(std::string_view file_name,
                          int64_t longest_hold_ms = lock_one_access_ms);

// What the release of a hold came to.
struct lock_released {
  bool released = false;  // the hold was held until now
  pf::lock_release how = pf::lock_release::removed;
  int error = 0;          // how == failed: the errno
  std::string path;       // the lock file's native path
  std::string guarded;    // the DOS name of the file it guards
};

// Releases the lock of a hold taken with get_access_hard: deletes the lock
// file while it still holds this program's token. A lock file that another
// program took over (changed, emptied or deleted) is left alone. A hold
// already released (or whose entry release_every_lock dropped) is not
// touched again; the hold's entry is cleared (its path stays).
lock_released unlock_file(lock_hold& hold);

// Releases every lock this program holds, as unlock_file does, and tells
// what each release came to.
std::vector<lock_released> release_every_lock();

// Releases every lock this program holds, telling nothing.
// Async-signal-safe.
void release_all_locks();

// Number of locks held now: the nightly page pause waits for a key only
// while it is 0, so that no other node is kept waiting on a lock.
int locks_held();

// Installs the signal handlers that release the held locks on SIGINT,
// SIGTERM and SIGHUP.
void install_lock_cleanup();

}  // namespace orph
