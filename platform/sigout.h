// Output a signal handler may write: the last bytes a program puts on its
// screen when it is killed.
#pragma once

namespace pf {

// Writes the NUL-terminated bytes to standard output at once, past the
// output queue (whatever is queued there is dropped with the process).
// Async-signal-safe: no allocation, write(2) calls only.
void write_stdout_now(const char* bytes) noexcept;

}  // namespace pf
