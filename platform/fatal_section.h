// Critical sections that hold the fatal signals back: what the lock files'
// bookkeeping (lockfs.h) and the gathered screen output (sigout.h) both
// need, kept apart from either. The sections are defined beside the
// fatal-signal handler (sys.cpp), which defers a signal that arrives
// inside one.
#pragma once

namespace pf {

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime, so that a fatal
// signal's clean-up never runs between a lock file's creation and its entry
// in the program's list of held locks, or between the delete and the entry's
// removal (and the gathered screen output is never written twice, see
// sigout.h). A signal that arrives meanwhile is recorded by the handler
// and raised again at the end of the outermost section. No system calls
// unless a signal was deferred. Sections nest.
class fatal_signals_held {
 public:
  fatal_signals_held() noexcept;
  ~fatal_signals_held();
  fatal_signals_held(const fatal_signals_held&) = delete;
  fatal_signals_held& operator=(const fatal_signals_held&) = delete;
};

// True while a fatal signal waits for the outermost critical section to
// end: a loop inside one that could block (a write) stops and lets it come.
bool fatal_signal_deferred() noexcept;

// True inside a critical section (fatal_signals_held): a signal handler
// that reads the program's list of held locks leaves it alone then.
// Async-signal-safe.
bool fatal_signals_are_held() noexcept;

}  // namespace pf
