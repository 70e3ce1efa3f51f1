// Services the lock-file bookkeeping needs beyond the DOS file calls:
// deleting an already-resolved native path in a way a signal handler may
// use.
#pragma once

namespace pf {

// Deletes the file at a native path (already resolved, no DOS name
// handling). Async-signal-safe: one system call, no allocation.
// True when the file was deleted.
bool unlink_native(const char* native_path) noexcept;

}  // namespace pf
