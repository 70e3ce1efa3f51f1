// Standard output that a signal handler may still write: the output
// gathered for a reader that is no terminal, and the last bytes a program
// puts on its screen when it is killed.
#pragma once
#include <string_view>

namespace pf {

// Gathers bytes for standard output in a fixed buffer of 8 KiB, written
// with one call when it fills and whenever write_gathered_stdout() is
// called. For a reader that is no terminal, which need not see a line the
// moment it is made (a file, a pipe, /dev/null).
void gather_stdout(std::string_view bytes);
// Writes what was gathered now. A fatal signal that arrives meanwhile ends
// the program with the bytes not yet written, which its handler writes
// (write_gathered_stdout_now); none goes out twice. Keeps errno.
void write_gathered_stdout();
// Writes what was gathered and not yet written, for the fatal-signal path.
// Async-signal-safe: poll(2) and write(2) calls only; gives up when the
// reader takes nothing for a second (a pipe nobody reads), so that a
// program being stopped does not hang on its output.
void write_gathered_stdout_now() noexcept;

// Writes the NUL-terminated bytes to standard output at once, after what
// was gathered and past the output queue (whatever is queued there is
// dropped with the process). Async-signal-safe: no allocation, write(2)
// and poll(2) calls only (write_all, fdio.h).
void write_stdout_now(const char* bytes) noexcept;

}  // namespace pf
