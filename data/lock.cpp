#include "data/lock.h"

#include <errno.h>
#include <signal.h>

#include <cstring>

#include "data/report.h"
#include "data/textfile.h"
#include "platform/base/format.h"
#include "platform/clock.h"
#include "platform/lockfs.h"
#include "platform/path.h"
#include "platform/sys.h"

namespace orph {

namespace {

// The locks this program holds. A fatal signal's handler walks this table
// to delete them, so every change to it is made with the fatal signals held
// back (pf::fatal_signals_held): the handler only ever sees whole entries,
// and no lock file exists without its entry, or the reverse, at a moment
// the handler can run. Fixed buffers: the handler may not allocate.
constexpr int max_held = 16;
constexpr size_t path_capacity = 4096;

struct held_lock {
  volatile sig_atomic_t used = 0;
  bool scoped = false;      // owned by a file_lock, not by get_access_hard
  uint32_t generation = 0;  // tells a file_lock whether the entry is still its own
  char path[path_capacity] = {};
  char token[pf::lock_token::capacity] = {};
  size_t token_size = 0;
};

held_lock held[max_held];
uint32_t next_generation = 1;

// Records a lock file just made. Called with the fatal signals held back.
int record(const std::string& native, const pf::lock_token& token, size_t written, bool scoped,
           uint32_t& generation) {
  for (int i = 0; i < max_held; ++i) {
    held_lock& h = held[i];
    if (h.used) continue;
    std::memcpy(h.path, native.c_str(), native.size() + 1);
    std::memcpy(h.token, token.text, written);
    h.token_size = written;
    h.scoped = scoped;
    h.generation = generation = next_generation++;
    h.used = 1;
    return i;
  }
  return -1;
}

std::string release_message(pf::lock_release r, const std::string& path) {
  switch (r) {
    case pf::lock_release::changed:
      return str_printf("Lock taken over by another program, left in place (%s)", path.c_str());
    case pf::lock_release::emptied:
      return str_printf("Lock emptied by another program, left in place (%s)", path.c_str());
    case pf::lock_release::missing:
      return str_printf("Lock deleted by another program while held (%s)", path.c_str());
    case pf::lock_release::removed:
    case pf::lock_release::failed:
      break;
  }
  return std::string();
}

// Releases entry i when it is in use (and, for a file_lock, still carries
// its generation); logs a lock that was no longer ours.
void release_entry(int i, bool check_generation, uint32_t generation) {
  pf::lock_release r;
  int err = 0;
  std::string path;
  {
    const pf::fatal_signals_held quiet;
    held_lock& h = held[i];
    if (!h.used || (check_generation && h.generation != generation)) return;
    r = pf::release_lock_file(h.path, h.token, h.token_size);
    // A read or delete the system refused once is tried once more.
    if (r == pf::lock_release::failed) r = pf::release_lock_file(h.path, h.token, h.token_size);
    err = errno;
    path = h.path;
    h.used = 0;
  }
  // A lock that could not be deleted stays behind for other nodes to take
  // over: a failed write of this run.
  if (r == pf::lock_release::failed)
    write_failed(path, err);
  else if (r != pf::lock_release::removed)
    err_log(release_message(r, path));
}

// Takes the lock of file_name: looks for the lock file up to four times
// with a one-second wait between looks. Each look is an exclusive create,
// so that of two programs that find it gone only one gets it; when it is
// still there at the fourth look it is taken over (created afresh with our
// token) and the take-over logged. A lock that cannot be made at all (no
// such directory, a directory in its place) is given up at once: acquiring
// never fails, the caller goes on. Returns the entry or -1.
int acquire(std::string_view file_name, bool scoped, uint32_t& generation, std::string& native) {
  native.clear();
  const std::string lock = lock_name(file_name);
  if (lock.empty()) return -1;
  // A lock file in another spelling, made by another program, is the
  // lock held: it is looked up in its folder.
  native = pf::resolve_path(lock);
  if (native.empty()) return -1;
  if (native.size() >= path_capacity) {
    err_log(str_printf("Lock path too long, not locked (%s)", native.c_str()));
    return -1;
  }
  const pf::lock_token token = pf::make_lock_token();
  int waits = 0;
  int misses = 0;
  for (;;) {
    pf::lock_create made;
    bool took_over = false;
    int entry = -1;
    int err = 0;
    {
      const pf::fatal_signals_held quiet;
      size_t written = 0;
      made = pf::make_lock_file(native.c_str(), false, token, written);
      if (made == pf::lock_create::held && waits == 3) {
        made = pf::make_lock_file(native.c_str(), true, token, written);
        took_over = true;
      }
      err = errno;
      if (made == pf::lock_create::made) {
        entry = record(native, token, written, scoped, generation);
        if (entry < 0) pf::release_lock_file(native.c_str(), token.text, written);
      }
    }
    switch (made) {
      case pf::lock_create::made:
        if (entry < 0) {
          err_log(str_printf("Too many locks held, not locked (%s)", native.c_str()));
          return -1;
        }
        if (took_over) err_log(str_printf("Lock held too long, taken over (%s)", native.c_str()));
        return entry;
      case pf::lock_create::refused:
        // The data is used without its lock: a failed write of this run,
        // unless the folder itself is missing (the data's own open says so).
        if (err == EEXIST)
          write_failed(native, "not a file; used without the lock");
        else if (err != ENOENT)
          write_failed(native, err);
        return -1;
      case pf::lock_create::gone:
        // It vanished between the create and the look: try again now.
        if (++misses > 2) return -1;
        continue;
      case pf::lock_create::held:
        break;
    }
    pf::sleep_ms(1000);
    ++waits;
  }
}

}  // namespace

std::string lock_name(std::string_view file_name) {
  std::string name(file_name);
  if (!name.empty()) name.back() = 'X';
  return name;
}

file_lock::file_lock(std::string_view file_name) {
  slot_ = acquire(file_name, true, generation_, path_);
}

void file_lock::release() {
  if (slot_ < 0) return;
  release_entry(slot_, true, generation_);
  slot_ = -1;
}

void get_access_hard(std::string_view file_name) {
  uint32_t generation = 0;
  std::string native;
  acquire(file_name, false, generation, native);
}

// Releases the most recent get_access_hard entry for this lock file; the
// entries of file_lock holds are theirs to release.
void unlock_file(std::string_view file_name) {
  const std::string lock = lock_name(file_name);
  if (lock.empty()) return;
  // The entry's path is the lock's name as it was resolved, in the same
  // folder: compared case-blind, without a lookup.
  // A folder found in another spelling (code-page-437 letters held in
  // UTF-8) is looked up after all.
  const auto latest_for = [](const std::string& native) {
    int latest = -1;
    for (int i = 0; i < max_held; ++i) {
      const held_lock& h = held[i];
      if (h.used && !h.scoped && pf::same_name_nocase(native, h.path) &&
          (latest < 0 || h.generation > held[latest].generation))
        latest = i;
    }
    return latest;
  };
  int latest = latest_for(pf::native_form(lock));
  if (latest < 0) latest = latest_for(pf::resolve_path(lock));
  if (latest >= 0) release_entry(latest, false, 0);
}

// Runs in signal handlers: only system calls on the fixed entries.
void release_all_locks() {
  for (held_lock& h : held) {
    if (!h.used) continue;
    pf::release_lock_file(h.path, h.token, h.token_size);
    h.used = 0;
  }
}

int locks_held() {
  int n = 0;
  for (const held_lock& h : held) n += h.used ? 1 : 0;
  return n;
}

void stop_program(int status) {
  for (int i = 0; i < max_held; ++i) release_entry(i, false, 0);
  pf::exit_program(status);
}

void install_lock_cleanup() { pf::on_fatal_signal(release_all_locks); }

}  // namespace orph
