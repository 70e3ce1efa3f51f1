// Services the lock-file bookkeeping needs beyond the DOS file calls. They
// work on native paths that were resolved once when the lock was taken, and
// the ones a signal handler uses (checked release, plain delete) make only
// system calls: no allocation, no locale, no stdio.
#pragma once
#include <cstddef>

namespace pf {

// Deletes the file at a native path (already resolved, no DOS name
// handling). Async-signal-safe: one system call, no allocation.
// True when the file was deleted.
bool unlink_native(const char* native_path) noexcept;

// What a lock file of ours holds: "<program> <pid> <random>", so that the
// program can tell at its release whether the file is still the one it made.
struct lock_token {
  static constexpr size_t capacity = 48;
  char text[capacity] = {};
  size_t size = 0;
};

// A fresh token for this process: its short program name, its pid and a
// random 64-bit number (a new one for every call).
lock_token make_lock_token();

// Result of making a lock file.
enum class lock_create {
  made,     // the file is ours (created, or taken over), the token written
  held,     // exclusive create found a regular file there: someone holds it
  gone,     // exclusive create found something that vanished before the look
  refused,  // cannot be made here (no directory, a directory in its place, ...)
};

// Makes the lock file at native_path: exclusively (fails with `held` when it
// exists), or, with take_over, created afresh over whatever file is there.
// The token is written into it; `written` tells how many of its bytes made
// it to the file (0 when the write failed: the lock is held all the same).
lock_create make_lock_file(const char* native_path, bool take_over, const lock_token& token,
                           size_t& written) noexcept;

// Result of a checked release.
enum class lock_release {
  removed,  // the file still held our token and is deleted
  changed,  // it holds something else now: another program's; left alone
  emptied,  // it is empty now (taken over by a program that writes nothing)
  missing,  // it is gone already
  failed,   // it could not be read or deleted (errno tells why); still there
};

// Reads the lock file and deletes it only while it holds exactly `token`
// (size bytes; 0 means "an empty file is ours"). Async-signal-safe: open,
// read, close and unlink on the given path.
lock_release release_lock_file(const char* native_path, const char* token,
                               size_t size) noexcept;

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime, so that a fatal
// signal's clean-up never runs between a lock file's creation and its entry
// in the program's list of held locks, or between the delete and the entry's
// removal (and the gathered screen output is never written twice, see
// sigout.h). A signal that arrives meanwhile is recorded by the handler (see
// defer_fatal_signal) and raised again at the end of the outermost section.
// No system calls unless a signal was deferred. Sections nest.
class fatal_signals_held {
 public:
  fatal_signals_held() noexcept;
  ~fatal_signals_held();
  fatal_signals_held(const fatal_signals_held&) = delete;
  fatal_signals_held& operator=(const fatal_signals_held&) = delete;
};

// Called first by the fatal-signal handler: inside a critical section it
// records sig (the first one, when several come) and returns true, and the
// handler must return at once; outside one it returns false.
// Async-signal-safe.
bool defer_fatal_signal(int sig) noexcept;

// True while a fatal signal waits for the outermost critical section to
// end: a loop inside one that could block (a write) stops and lets it come.
bool fatal_signal_deferred() noexcept;

}  // namespace pf
