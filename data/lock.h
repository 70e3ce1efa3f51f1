// Lock files: for a data file P, the empty file P with its last character
// replaced by 'X' means "in use". Advisory; held for one access.
#pragma once
#include <string>
#include <string_view>

namespace orph {

// The lock file's DOS name for a data file's DOS name.
std::string lock_name(std::string_view file_name);

// Waits at most three one-second waits for the lock file to disappear, then
// takes it: created exclusively when free, taken over when still held.
// The program remembers every lock it holds.
void get_access_hard(std::string_view file_name);

// Deletes the lock file; a missing one is no error.
void unlock_file(std::string_view file_name);

// Deletes every lock file this program holds. Async-signal-safe.
void release_all_locks();

// Number of locks held now (for tests).
int locks_held();

// The stop of the nightly program on a missing file: releases every lock,
// flushes the screen, restores the terminal and exits with status.
[[noreturn]] void stop_program(int status);

// Installs the signal handlers that release the held locks on SIGINT,
// SIGTERM and SIGHUP.
void install_lock_cleanup();

}  // namespace orph
