#include "data/lock.h"

#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/lockfs.h"
#include "platform/path.h"
#include "platform/sys.h"

namespace orph {

namespace {

// The locks this program holds, as resolved native paths. A signal handler
// reads this list while the program may be changing it, so each slot is an
// atomic pointer to a heap copy: a slot is published only once its string
// is complete, and emptied before its string is freed. The program has one
// thread, so a handler that saw a pointer runs to its end before that
// pointer can be freed.
constexpr int max_held = 16;
std::atomic<char*> held[max_held];
static_assert(std::atomic<char*>::is_always_lock_free, "the signal handler needs lock-free slots");

// Names released by release_all_locks(), which may run in a signal handler
// and so cannot free them; they are freed by the next ordinary call.
std::atomic<char*> released[max_held];

void free_released() {
  for (auto& slot : released) delete[] slot.exchange(nullptr);
}

// Remembers a lock held at native_path, unless it is remembered already.
void remember(const std::string& native_path) {
  free_released();
  for (auto& slot : held) {
    char* p = slot.load();
    if (p != nullptr && native_path == p) return;
  }
  char* copy = new char[native_path.size() + 1];
  std::memcpy(copy, native_path.c_str(), native_path.size() + 1);
  for (auto& slot : held) {
    char* expected = nullptr;
    if (slot.compare_exchange_strong(expected, copy)) return;
  }
  // More locks than slots: the lock stays in force, it is only not cleaned
  // up by a signal. Nesting never goes beyond two locks.
  delete[] copy;
}

// Drops the remembered lock whose path names the same file as native_path
// (case-blind, as the lock was found) and returns it; the caller frees it.
char* forget(const std::string& native_path) {
  for (auto& slot : held) {
    char* p = slot.load();
    if (p != nullptr && pf::same_name_nocase(native_path, p)) {
      if (slot.compare_exchange_strong(p, nullptr)) return p;
    }
  }
  return nullptr;
}

// Creates the lock file with the given mode and remembers it when it opened.
bool create_lock(const std::string& lock, pf::open_mode mode) {
  auto f = pf::open_file(lock, mode);
  if (!f) return false;
  f->close();
  remember(pf::resolve_path(lock));
  return true;
}

}  // namespace

std::string lock_name(std::string_view file_name) {
  std::string name(file_name);
  if (!name.empty()) name.back() = 'X';
  return name;
}

// Looks for the lock file up to four times with a one-second wait between
// looks. When it is gone the lock is created exclusively, so that of two
// programs that saw it gone only one gets it; when it is still there after
// the third wait it is taken over (created afresh, truncated). A lock that
// cannot be created at all (no such directory, a directory in its place)
// is given up at once: acquiring never fails, the caller goes on.
void get_access_hard(std::string_view file_name) {
  const std::string lock = lock_name(file_name);
  if (lock.empty()) return;
  int waits = 0;
  int misses = 0;
  for (;;) {
    if (create_lock(lock, pf::open_mode::create_new)) return;
    if (!pf::find_first(lock)) {
      // Not there, yet not created: either it vanished between the two
      // calls (try again now) or it cannot be made here.
      if (++misses > 2) return;
      continue;
    }
    if (waits == 3) {
      create_lock(lock, pf::open_mode::create_rw);
      return;
    }
    pf::sleep_ms(1000);
    ++waits;
  }
}

// Deletes the lock file when this program holds it. A lock it never got
// (the create failed) is left alone: the file there, if any, is another
// program's lock that appeared meanwhile.
void unlock_file(std::string_view file_name) {
  const std::string lock = lock_name(file_name);
  if (lock.empty()) return;
  char* mine = forget(pf::resolve_path(lock));
  if (mine != nullptr) {
    pf::unlink_native(mine);
    delete[] mine;
  }
}

// Runs in signal handlers: only atomic exchanges and unlink. The strings
// are not freed here (free is not async-signal-safe) but parked for the
// next ordinary call to free.
void release_all_locks() {
  for (int i = 0; i < max_held; ++i) {
    char* p = held[i].exchange(nullptr);
    if (p == nullptr) continue;
    pf::unlink_native(p);
    released[i].exchange(p);  // an older parked name, if any, stays unfreed
  }
}

int locks_held() {
  int n = 0;
  for (auto& slot : held)
    if (slot.load() != nullptr) ++n;
  return n;
}

void stop_program(int status) {
  release_all_locks();
  pf::exit_program(status);
}

void install_lock_cleanup() { pf::on_fatal_signal(release_all_locks); }

}  // namespace orph
