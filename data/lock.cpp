#include "data/lock.h"

#include <errno.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "data/report.h"
#include "data/textfile.h"
#include "platform/base/format.h"
#include "platform/base/shown.h"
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
  pf::made_lock made;    // the lock file's descriptor, kept to its release
  int64_t taken_ms = 0;  // when the lock was taken (monotonic clock)
};

held_lock held[max_held];
uint32_t next_generation = 1;
// The DOS name of the file each entry's lock guards, for the report of a
// lock another program broke (read outside signal handlers only).
std::string guarded[max_held];

// Runs from the timer's signal, once a second: every lock held for a
// second or more is marked as still in use, so that a node that waits for
// it never finds it standing unchanged long enough to take it over.
// Skipped while the table is being changed (the next second does it).
void refresh_old_locks() noexcept {
  if (pf::fatal_signals_are_held()) return;
  const int64_t now = pf::now_ms();
  for (const held_lock& h : held)
    if (h.used && now - h.taken_ms >= 1000) pf::touch_lock_file(h.made, h.path, h.token, h.token_size);
}

// Records a lock file just made. Called with the fatal signals held back.
int record(const std::string& native, const pf::lock_token& token, size_t written,
           const pf::made_lock& made, uint32_t& generation) {
  for (int i = 0; i < max_held; ++i) {
    held_lock& h = held[i];
    if (h.used) continue;
    std::memcpy(h.path, native.c_str(), native.size() + 1);
    std::memcpy(h.token, token.text, written);
    h.token_size = written;
    h.made = made;
    h.taken_ms = pf::now_ms();
    h.generation = generation = next_generation++;
    h.used = 1;
    return i;
  }
  return -1;
}

const char* release_message(pf::lock_release r) {
  switch (r) {
    case pf::lock_release::changed: return "Lock taken over by another program, left in place";
    case pf::lock_release::emptied: return "Lock emptied by another program, left in place";
    case pf::lock_release::missing: return "Lock deleted by another program while held";
    case pf::lock_release::removed:
    case pf::lock_release::failed: break;
  }
  return "";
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
    r = pf::release_lock_file(h.made, h.path, h.token, h.token_size);
    err = errno;
    path = h.path;
    h.used = 0;
  }
  // A lock that could not be deleted stays behind for other nodes to take
  // over: a failed write of this run. One another program emptied,
  // replaced or deleted while it was held did not keep that program out:
  // a change to the file it guards may be lost.
  if (r == pf::lock_release::failed)
    write_failed(path, err);
  else if (r != pf::lock_release::removed)
    update_may_be_lost(release_message(r), path, guarded[i]);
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

// One wait for a lock, from the first try to the last: the lock's names,
// this program's token, and what has been seen of a holder so far.
struct lock_wait {
  lock_wait(std::string_view data_file, std::string lock_name_composed, std::string& native_path,
            uint32_t& hold_generation)
      : guarded(data_file), lock(std::move(lock_name_composed)), native(native_path),
        generation(hold_generation) {}

  const std::string guarded;  // the DOS name of the file the lock guards
  const std::string lock;  // the lock's composed name
  std::string& native;     // the path tried now: the hold's path
  uint32_t& generation;    // the hold's generation, once the lock is recorded
  const pf::lock_token token = pf::make_lock_token();
  const int64_t start = pf::now_ms();
  pf::lock_seen standing;  // the holder's lock file, unchanged since standing_since
  int64_t standing_since = start;
  std::optional<pf::lock_waiter> waiter;
  int collisions = 0;                // makes in two spellings so far
  bool resolved = false;             // the folder was looked up as the disk spells it
  const char* taken_over = nullptr;  // the take-over to report once the lock is ours
  bool outstayed = false;            // taken over from a holder not known to have ended
};

// One exclusive create of the lock file, recorded in the table when made
// (entry; a file the table has no room for is deleted at once, entry -1).
// The file and the table change together, with the fatal signals held
// back. err is the create's errno.
pf::lock_create try_create(lock_wait& w, int& entry, int& err) {
  const pf::fatal_signals_held quiet;
  size_t written = 0;
  pf::made_lock file;
  const pf::lock_create made = pf::make_lock_file(w.native.c_str(), w.token, written, file);
  err = errno;
  entry = -1;
  if (made == pf::lock_create::made) {
    entry = record(w.native, w.token, written, file, w.generation);
    if (entry < 0) pf::release_lock_file(file, w.native.c_str(), w.token.text, written);
    // The first lock starts the refresh of every lock held long.
    static const bool refreshing = (pf::every_second(refresh_old_locks), true);
    (void)refreshing;
  }
  return made;
}

// The lock file was made: the lock is ours, unless another program holds
// the same lock under another spelling (ours then goes and, after a short
// random pause, the wait goes on for the lock as the folder spells it). A
// take-over or a long wait is logged. The entry, -1 when the lock cannot be
// held, or nullopt to try again.
std::optional<int> on_made(lock_wait& w, int entry) {
  if (entry < 0) {
    report_refused(w.native, 0, "too many locks held; not used");
    return -1;
  }
  if (pf::another_spelling(w.native)) {
    {
      const pf::fatal_signals_held quiet;
      held_lock& h = held[entry];
      pf::release_lock_file(h.made, h.path, h.token, h.token_size);
      h.used = 0;
    }
    pf::sleep_ms(backoff_ms(w.collisions++));
    w.native = resolve_lock(w.lock);
    if (w.native.empty() || w.native.size() >= path_capacity) {
      report_refused(w.native, 0, "lock path too long; not used");
      return -1;
    }
    w.standing = pf::lock_seen{};
    w.waiter.reset();
    return std::nullopt;
  }
  const int64_t waited = pf::now_ms() - w.start;
  // A holder that has ended changed nothing after it; one that only
  // stopped changing its lock may still be at work on the file.
  guarded[entry] = w.guarded;
  if (w.outstayed)
    update_may_be_lost(w.taken_over, w.native, w.guarded);
  else if (w.taken_over != nullptr)
    err_log(str_printf("%s (%s)", w.taken_over, shown_text(w.native).c_str()));
  else if (waited > stale_after_ms)
    err_log(str_printf("Waited %.1f s for a lock held by another program (%s)",
                       static_cast<double>(waited) / 1000.0, shown_text(w.native).c_str()));
  return entry;
}

// The lock cannot be made where it was tried (create's errno err): a
// folder of the composed spelling that is not there is looked up once as
// the disk spells it (nullopt: try there); otherwise the lock is reported
// and not taken (-1).
std::optional<int> on_refused(lock_wait& w, int err) {
  if (!w.resolved && (err == ENOENT || err == ENOTDIR)) {
    w.resolved = true;
    const std::string found = resolve_lock(w.lock);
    if (!found.empty() && found != w.native && found.size() < path_capacity) {
      w.native = found;
      return std::nullopt;
    }
  }
  if (err == EEXIST)
    report_refused(w.native, 0, "not a file; the access it guards is not made");
  else
    report_refused(w.native, err, nullptr);
  return -1;
}

// Another program holds the lock: what is there, and since when it stands
// unchanged. It is taken over when its holder has ended or it has stood
// unchanged for three seconds, given up (-1, reported) after a minute of a
// live holder, else waited for until its name changes or a short while
// passes (nullopt: try again). Meanwhile the locks this program holds are
// marked as in use every second (refresh_old_locks).
std::optional<int> on_held(lock_wait& w) {
  static std::mt19937 jitter{std::random_device{}()};
  const pf::lock_seen seen = pf::look_at_lock(w.native.c_str());
  if (!seen.there) return std::nullopt;
  const int64_t now = pf::now_ms();
  if (pf::holder_has_ended(seen)) {
    if (pf::remove_stale_lock(w.native.c_str(), seen))
      w.taken_over = "Lock of a program that has ended, taken over";
    return std::nullopt;
  }
  if (!pf::same_lock(seen, w.standing)) {
    w.standing = seen;
    w.standing_since = now;
  } else if (now - w.standing_since >= stale_after_ms) {
    if (pf::remove_stale_lock(w.native.c_str(), seen)) {
      w.taken_over = "Lock held too long, taken over";
      w.outstayed = true;
    }
    return std::nullopt;
  }
  if (now - w.start >= give_up_after_ms) {
    report_refused(w.native, 0,
                   "held by another program for a minute; the access it guards is not made");
    return -1;
  }
  if (!w.waiter) w.waiter.emplace(w.native);
  // A change to the lock's name means its holder is at work: the count
  // starts afresh at the next look.
  if (w.waiter->wait(10 + static_cast<int>(jitter() % 11))) w.standing = pf::lock_seen{};
  return std::nullopt;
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
  if (native.empty()) return -1;
  if (native.size() >= path_capacity) {
    report_refused(native, 0, "lock path too long; not used");
    return -1;
  }
  lock_wait w(file_name, lock, native, generation);
  for (;;) {
    int entry = -1;
    int err = 0;
    std::optional<int> result;
    switch (try_create(w, entry, err)) {
      case pf::lock_create::made:
        result = on_made(w, entry);
        break;
      case pf::lock_create::refused:
        result = on_refused(w, err);
        break;
      case pf::lock_create::gone:  // released between the create and the look
        break;
      case pf::lock_create::held:
        result = on_held(w);
        break;
    }
    if (result) return *result;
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
    pf::release_lock_file(h.made, h.path, h.token, h.token_size);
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
