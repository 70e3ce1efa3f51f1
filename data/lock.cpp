#include "data/lock.h"

#include <errno.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "data/report.h"
#include "data/textfile.h"
#include "platform/base/format.h"
#include "platform/clock.h"
#include "platform/lockfs.h"
#include "platform/oserror.h"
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
  uint32_t generation = 0;  // tells a hold whether the entry is still its own
  char path[path_capacity] = {};
  char token[pf::lock_token::capacity] = {};
  size_t token_size = 0;
};

held_lock held[max_held];
uint32_t next_generation = 1;

// Records a lock file just made. Called with the fatal signals held back.
int record(const std::string& native, const pf::lock_token& token, size_t written,
           uint32_t& generation) {
  for (int i = 0; i < max_held; ++i) {
    held_lock& h = held[i];
    if (h.used) continue;
    std::memcpy(h.path, native.c_str(), native.size() + 1);
    std::memcpy(h.token, token.text, written);
    h.token_size = written;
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

// Releases entry i when it is in use (and, for a hold, still carries its
// generation); logs a lock that was no longer ours.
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

// The native path of a lock, found case-blind as the folder spells it now,
// made absolute: the messages name it in full, and the current directory
// never changes during a run.
std::string absolute(std::string native) {
  if (!native.empty() && native[0] != '/') {
    const std::string cwd = pf::current_dir();
    if (!cwd.empty()) native = cwd + (cwd.back() == '/' ? "" : "/") + native;
  }
  return native;
}

// A lock file in another spelling, made by another program, is the lock
// held: it is looked up in its folder.
std::string resolve_lock(const std::string& lock) { return absolute(pf::resolve_path(lock)); }

// Lock paths whose lock could not be made, each reported once a run.
std::vector<std::string>& refused_paths() {
  static std::vector<std::string> v;
  return v;
}

// The lock cannot be made: reported once per lock a run (the access it
// guards does not happen, each time).
void report_refused(const std::string& native, int err, const char* reason) {
  auto& v = refused_paths();
  if (std::find(v.begin(), v.end(), native) != v.end()) return;
  v.push_back(native);
  if (reason != nullptr)
    write_failed(native, reason);
  else
    write_failed(native, err);
}

// Marks every lock this program holds as still in use, so that nodes that
// wait for one of them while this program waits for another do not take
// it over.
void touch_held_locks() {
  for (const held_lock& h : held)
    if (h.used) pf::touch_lock_file(h.path, h.token, h.token_size);
}

// How long the same lock must stand unchanged before it counts as left
// behind, and how long a live holder is waited for at most.
constexpr int64_t stale_after_ms = 3000;
constexpr int64_t give_up_after_ms = 60000;

// A small random pause after two programs made the same lock in two
// spellings, growing with each collision, so that they do not meet again.
int backoff_ms(int collisions) {
  static std::mt19937 rng{std::random_device{}()};
  const int top = std::min(8 << std::min(collisions, 4), 100);
  return 1 + static_cast<int>(rng() % static_cast<unsigned>(top));
}

// Takes the lock of file_name. Each try is an exclusive create (through
// link() on network and FUSE mounts), so that of two programs that find it
// free only one gets it; right after it, the folder is looked at for
// another spelling of the same name (a program that spells it in another
// case): then ours is deleted and, after a short random pause, tried
// again. While another program holds the lock, the folder is watched for
// its release (change notifications, else a look every 10 to 20 ms) and
// the lock taken the moment it is free. It is taken over only when its
// token names a process of this machine that has ended, or when the same
// lock file (the same file, unchanged) has stood for three seconds; a lock
// made again or changed meanwhile shows a live holder and starts the count
// afresh. A wait of more than three seconds on a live holder is logged
// once; one of a minute gives up. A lock that cannot be made (no such
// directory, a directory in its place, a folder that takes no file) is
// reported and not taken: the caller must leave the access alone.
// Returns the entry or -1.
int acquire(std::string_view file_name, uint32_t& generation, std::string& native) {
  native.clear();
  const std::string lock = lock_name(file_name);
  if (lock.empty()) return -1;
  // The lock is made under its composed name; one another program holds
  // under another spelling is found by the look right after the create
  // (and only a folder spelled otherwise on disk is looked up first).
  native = absolute(pf::native_form(lock));
  bool resolved = false;
  if (native.empty()) return -1;
  if (native.size() >= path_capacity) {
    report_refused(native, 0, "lock path too long; not used");
    return -1;
  }
  const pf::lock_token token = pf::make_lock_token();
  const int64_t start = pf::now_ms();
  int64_t last_touch = start;
  pf::lock_seen standing;
  int64_t standing_since = start;
  std::optional<pf::lock_waiter> waiter;
  int collisions = 0;
  const char* taken_over = nullptr;
  static std::mt19937 jitter{std::random_device{}()};
  for (;;) {
    pf::lock_create made;
    int entry = -1;
    int err = 0;
    {
      const pf::fatal_signals_held quiet;
      size_t written = 0;
      made = pf::make_lock_file(native.c_str(), token, written);
      err = errno;
      if (made == pf::lock_create::made) {
        entry = record(native, token, written, generation);
        if (entry < 0) pf::release_lock_file(native.c_str(), token.text, written);
      }
    }
    if (made == pf::lock_create::made) {
      if (entry < 0) {
        report_refused(native, 0, "too many locks held; not used");
        return -1;
      }
      if (pf::another_spelling(native)) {
        // Another program holds the same lock under another spelling:
        // ours goes, and the wait goes on.
        {
          const pf::fatal_signals_held quiet;
          held_lock& h = held[entry];
          pf::release_lock_file(h.path, h.token, h.token_size);
          h.used = 0;
        }
        pf::sleep_ms(backoff_ms(collisions++));
        // From now on the wait is for the lock as the folder spells it.
        native = resolve_lock(lock);
        if (native.empty() || native.size() >= path_capacity) {
          report_refused(native, 0, "lock path too long; not used");
          return -1;
        }
        standing = pf::lock_seen{};
        waiter.reset();
        continue;
      }
      const int64_t waited = pf::now_ms() - start;
      if (taken_over != nullptr)
        err_log(str_printf("%s (%s)", taken_over, native.c_str()));
      else if (waited > stale_after_ms)
        err_log(str_printf("Waited %.1f s for a lock held by another program (%s)",
                           static_cast<double>(waited) / 1000.0, native.c_str()));
      return entry;
    }
    if (made == pf::lock_create::refused) {
      if (!resolved && (err == ENOENT || err == ENOTDIR)) {
        // No folder of the composed spelling: the one the disk has.
        resolved = true;
        const std::string found = resolve_lock(lock);
        if (!found.empty() && found != native && found.size() < path_capacity) {
          native = found;
          continue;
        }
      }
      if (err == EEXIST)
        report_refused(native, 0, "not a file; the access it guards is not made");
      else
        report_refused(native, err, nullptr);
      return -1;
    }
    if (made == pf::lock_create::gone) continue;  // released between the create and the look

    // Held by someone: what is there, and since when it stands unchanged.
    const pf::lock_seen seen = pf::look_at_lock(native.c_str());
    if (!seen.there) continue;
    const int64_t now = pf::now_ms();
    if (pf::holder_has_ended(seen)) {
      if (pf::remove_stale_lock(native.c_str(), seen))
        taken_over = "Lock of a program that has ended, taken over";
      continue;
    }
    if (!pf::same_lock(seen, standing)) {
      standing = seen;
      standing_since = now;
    } else if (now - standing_since >= stale_after_ms) {
      if (pf::remove_stale_lock(native.c_str(), seen)) taken_over = "Lock held too long, taken over";
      continue;
    }
    if (now - start >= give_up_after_ms) {
      report_refused(native, 0, "held by another program for a minute; the access it guards is not made");
      return -1;
    }
    if (now - last_touch >= 1000) {
      touch_held_locks();
      last_touch = now;
    }
    if (!waiter) waiter.emplace(native);
    // A change to the lock's name means its holder is at work: the count
    // starts afresh at the next look.
    if (waiter->wait(10 + static_cast<int>(jitter() % 11))) standing = pf::lock_seen{};
  }
}

}  // namespace

std::string lock_name(std::string_view file_name) {
  std::string name(file_name);
  if (!name.empty()) name.back() = 'X';
  return name;
}

lock_hold get_access_hard(std::string_view file_name) {
  lock_hold hold;
  hold.slot = acquire(file_name, hold.generation, hold.path);
  return hold;
}

void unlock_file(lock_hold& hold) {
  if (hold.slot < 0) return;
  release_entry(hold.slot, true, hold.generation);
  hold.slot = -1;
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
