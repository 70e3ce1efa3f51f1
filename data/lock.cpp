#include "data/lock.h"

#include <errno.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/lockfs.h"
#include "platform/oserror.h"
#include "platform/path.h"
#include "platform/resolve.h"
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

// The pace of one lock's takes (see get_access_hard), kept from its take
// until it has been free for lock_rest_ms. Times on the monotonic clock:
// a stretch starts just before the create of its first hold, and a hold
// ends when its lock file is gone, so that both err on the long side.
struct lock_pace {
  std::string path;           // the lock file's resolved native path
  int64_t stretch_start = 0;  // the start of its current busy stretch
  int64_t taken = 0;          // the start of its current or last hold
  int64_t bound = 0;          // how long that hold was to last at most
  int64_t released = 0;       // the end of its last hold
  bool held = false;
  bool outlasted = false;  // the last hold lasted longer than its bound
};

// Everything the locks of this program keep from one take to the next:
// the table the signal handlers walk, the DOS name of the file each entry
// guards and the pace of each lock taken lately (both read outside signal
// handlers only), and the random sources of the pauses between tries.
struct lock_table {
  held_lock held[max_held];
  std::string guarded[max_held];
  std::vector<lock_pace> paces;
  uint32_t next_generation = 1;
  bool refreshing = false;  // the once-a-second refresh has been started
  std::mt19937 backoff{std::random_device{}()};
  std::mt19937 jitter{std::random_device{}()};
};
lock_table locks;

// Runs from the timer's signal, once a second: every lock held for a
// second or more is marked as still in use, so that a node that waits for
// it never finds it standing unchanged long enough to take it over.
// Skipped while the table is being changed (the next second does it).
void refresh_old_locks() noexcept {
  if (pf::fatal_signals_are_held()) return;
  const int64_t now = pf::now_ms();
  for (const held_lock& h : locks.held)
    if (h.used && now - h.taken_ms >= 1000) pf::touch_lock_file(h.made, h.path, h.token, h.token_size);
}

// Records a lock file just made. Called with the fatal signals held back.
int record(const std::string& native, const pf::lock_token& token, size_t written,
           const pf::made_lock& made, uint32_t& generation) {
  for (int i = 0; i < max_held; ++i) {
    held_lock& h = locks.held[i];
    if (h.used) continue;
    std::memcpy(h.path, native.c_str(), native.size() + 1);
    std::memcpy(h.token, token.text, written);
    h.token_size = written;
    h.made = made;
    h.taken_ms = pf::now_ms();
    h.generation = generation = locks.next_generation++;
    h.used = 1;
    return i;
  }
  return -1;
}

// ---- the pace of the takes of each lock ----------------------------------

// The pace kept for the lock at path, or none.
lock_pace* pace_of(const std::string& path) {
  for (lock_pace& p : locks.paces)
    if (p.path == path) return &p;
  return nullptr;
}

// When a take of the lock at path, to be held at most bound ms, may be
// tried: at once (0) or once the lock has been free for lock_rest_ms. The
// clock counts whole milliseconds (a span it reads as n lasted more than
// n - 1 and less than n + 1), so a rest is over only once it reads more
// than lock_rest_ms, and a stretch counts a millisecond more than it reads.
int64_t paced_until(const std::string& path, int64_t bound, int64_t now) {
  const lock_pace* p = pace_of(path);
  if (p == nullptr || p->held) return 0;
  const int64_t rest_over = p->released + lock_rest_ms + 1;
  if (now >= rest_over) return 0;  // a new stretch
  if (!p->outlasted && now + 1 - p->stretch_start + bound <= lock_busy_limit_ms) return 0;
  return rest_over;
}

// A hold of the lock at path begins (its create was tried at tried_ms):
// it goes on the lock's stretch, or starts a new one after a rest. Paces
// of locks that have rested are dropped.
void note_take(const std::string& path, int64_t tried_ms, int64_t bound) {
  const int64_t now = pf::now_ms();
  auto& paces = locks.paces;
  paces.erase(std::remove_if(paces.begin(), paces.end(),
                             [&](const lock_pace& p) {
                               return !p.held && now > p.released + lock_rest_ms && p.path != path;
                             }),
              paces.end());
  lock_pace* p = pace_of(path);
  if (p == nullptr) {
    paces.push_back(lock_pace{path, tried_ms});
    p = &paces.back();
  } else if (tried_ms > p->released + lock_rest_ms) {
    p->stretch_start = tried_ms;
  }
  p->taken = tried_ms;
  p->bound = bound;
  p->held = true;
}

// The hold of the lock at path has ended (its lock file gone or left to
// another program).
void note_release(const std::string& path) {
  lock_pace* p = pace_of(path);
  if (p == nullptr || !p->held) return;
  p->released = pf::now_ms();
  p->held = false;
  p->outlasted = p->released - p->taken > p->bound;
}

// Releases entry i when it is in use (and, for a hold, still carries its
// generation).
lock_released release_entry(int i, bool check_generation, uint32_t generation) {
  lock_released out;
  const pf::fatal_signals_held quiet;
  held_lock& h = locks.held[i];
  if (!h.used || (check_generation && h.generation != generation)) return out;
  out.released = true;
  out.how = pf::release_lock_file(h.made, h.path, h.token, h.token_size);
  out.error = errno;
  out.path = h.path;
  out.guarded = locks.guarded[i];
  h.used = 0;
  note_release(out.path);
  return out;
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

// How long a live holder is waited for at most.
constexpr int64_t give_up_after_ms = 60000;

// A small random pause after two programs made the same lock in two
// spellings, growing with each collision, so that they do not meet again.
int backoff_ms(int collisions) {
  const int top = std::min(8 << std::min(collisions, 4), 100);
  return 1 + static_cast<int>(locks.backoff() % static_cast<unsigned>(top));
}

// One wait for a lock, from the first try to the last: the lock's names,
// this program's token, and what has been seen of a holder so far.
struct lock_wait {
  lock_wait(std::string_view data_file, std::string lock_name_composed, lock_hold& taking,
            int64_t longest_hold_ms)
      : guarded(data_file), lock(std::move(lock_name_composed)), hold(taking), bound(longest_hold_ms) {}

  const std::string guarded;  // the DOS name of the file the lock guards
  const std::string lock;     // the lock's composed name
  lock_hold& hold;            // the take: its path is the one tried now
  const int64_t bound;        // how long the caller will hold the lock at most
  int64_t tried_ms = 0;       // when the latest create was tried
  int64_t paced_ms = 0;       // waited so far for the lock's rest
  const pf::lock_token token = pf::make_lock_token();
  const int64_t start = pf::now_ms();
  pf::lock_seen standing;  // the holder's lock file, unchanged since standing_since
  int64_t standing_since = start;
  std::optional<pf::lock_waiter> waiter;
  int collisions = 0;                // makes in two spellings so far
  bool resolved = false;             // the folder was looked up as the disk spells it
  lock_takeover taken_over = lock_takeover::none;  // the last take-over so far
  bool outstayed = false;  // a take-over from a holder not known to have ended
};

// The lock is not taken, for the reason given.
std::optional<int> refuse(lock_wait& w, lock_refusal why, int err = 0) {
  w.hold.refused = why;
  w.hold.error = err;
  return -1;
}

// One exclusive create of the lock file, recorded in the table when made
// (entry; a file the table has no room for is deleted at once, entry -1).
// The file and the table change together, with the fatal signals held
// back. err is the create's errno.
pf::lock_create try_create(lock_wait& w, int& entry, int& err) {
  const pf::fatal_signals_held quiet;
  size_t written = 0;
  pf::made_lock file;
  const std::string& native = w.hold.path;
  const pf::lock_create made = pf::make_lock_file(native.c_str(), w.token, written, file);
  err = errno;
  entry = -1;
  if (made == pf::lock_create::made) {
    entry = record(native, w.token, written, file, w.hold.generation);
    w.hold.remote = file.remote;
    if (entry < 0) pf::release_lock_file(file, native.c_str(), w.token.text, written);
    // The first lock starts the refresh of every lock held long.
    if (!locks.refreshing) {
      locks.refreshing = true;
      pf::every_second(refresh_old_locks);
    }
  }
  return made;
}

// The lock file was made: the lock is ours, unless another program holds
// the same lock under another spelling (ours then goes and, after a short
// random pause, the wait goes on for the lock as the folder spells it).
// The entry, -1 when the lock cannot be held, or nullopt to try again.
std::optional<int> on_made(lock_wait& w, int entry) {
  if (entry < 0) return refuse(w, lock_refusal::too_many);
  if (pf::another_spelling(w.hold.path)) {
    {
      const pf::fatal_signals_held quiet;
      held_lock& h = locks.held[entry];
      pf::release_lock_file(h.made, h.path, h.token, h.token_size);
      h.used = 0;
    }
    pf::sleep_ms(backoff_ms(w.collisions++));
    w.hold.path = resolve_lock(w.lock);
    if (w.hold.path.empty() || w.hold.path.size() >= path_capacity)
      return refuse(w, lock_refusal::path_too_long);
    w.standing = pf::lock_seen{};
    w.waiter.reset();
    return std::nullopt;
  }
  locks.guarded[entry] = w.guarded;
  note_take(w.hold.path, w.tried_ms, w.bound);
  w.hold.took_over = w.taken_over;
  w.hold.outstayed = w.outstayed;
  w.hold.paced_ms = w.paced_ms;
  w.hold.waited_ms = pf::now_ms() - w.start - w.paced_ms;
  return entry;
}

// Waits, before a try, until the lock's pace lets it be taken (see
// get_access_hard). The lock is free of this program meanwhile; another
// program may take it and is then waited for as usual.
void keep_pace(lock_wait& w) {
  for (;;) {
    const int64_t now = pf::now_ms();
    const int64_t until = paced_until(w.hold.path, w.bound, now);
    if (until <= now) break;
    pf::sleep_ms(static_cast<int>(until - now));
    w.paced_ms += pf::now_ms() - now;
  }
  w.tried_ms = pf::now_ms();
}

// The lock cannot be made where it was tried (create's errno err): a
// folder of the composed spelling that is not there is looked up once as
// the disk spells it (nullopt: try there); otherwise the lock is not taken
// (-1).
std::optional<int> on_refused(lock_wait& w, int err) {
  if (!w.resolved && (err == ENOENT || err == ENOTDIR)) {
    w.resolved = true;
    const std::string found = resolve_lock(w.lock);
    if (!found.empty() && found != w.hold.path && found.size() < path_capacity) {
      w.hold.path = found;
      return std::nullopt;
    }
  }
  if (err == EEXIST) return refuse(w, lock_refusal::not_a_file);
  return refuse(w, lock_refusal::system, err);
}

// Another program holds the lock: what is there, and since when it stands
// unchanged. It is taken over when its holder has ended or it has stood
// unchanged for three seconds, given up (-1) after a minute of a live
// holder, else waited for until its name changes or a short while passes
// (nullopt: try again). Meanwhile the locks this program holds are marked
// as in use every second (refresh_old_locks).
std::optional<int> on_held(lock_wait& w) {
  const char* native = w.hold.path.c_str();
  const pf::lock_seen seen = pf::look_at_lock(native);
  if (!seen.there) return std::nullopt;
  const int64_t now = pf::now_ms();
  if (pf::holder_has_ended(seen)) {
    if (pf::remove_stale_lock(native, seen)) w.taken_over = lock_takeover::holder_ended;
    return std::nullopt;
  }
  if (!pf::same_lock(seen, w.standing)) {
    w.standing = seen;
    w.standing_since = now;
  } else if (now - w.standing_since >= lock_stale_after_ms) {
    if (pf::remove_stale_lock(native, seen)) {
      w.taken_over = lock_takeover::outstayed;
      w.outstayed = true;
    }
    return std::nullopt;
  }
  if (now - w.start >= give_up_after_ms) return refuse(w, lock_refusal::held_a_minute);
  if (!w.waiter) w.waiter.emplace(w.hold.path);
  // A change to the lock's name means its holder is at work: the count
  // starts afresh at the next look.
  if (w.waiter->wait(10 + static_cast<int>(locks.jitter() % 11))) w.standing = pf::lock_seen{};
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
// afresh. A wait of a minute gives up. A lock that cannot be made (no such
// directory, a directory in its place, a folder that takes no file) is not
// taken: the caller must leave the access alone. Returns the entry or -1.
int acquire(std::string_view file_name, int64_t longest_hold_ms, lock_hold& hold) {
  hold.path.clear();
  const std::string lock = lock_name(file_name);
  if (lock.empty()) {
    hold.refused = lock_refusal::no_name;
    return -1;
  }
  // The lock is made under its composed name; one another program holds
  // under another spelling is found by the look right after the create
  // (and only a folder spelled otherwise on disk is looked up first).
  hold.path = absolute(pf::native_form(lock));
  if (hold.path.empty()) {
    hold.refused = lock_refusal::no_name;
    return -1;
  }
  if (hold.path.size() >= path_capacity) {
    hold.refused = lock_refusal::path_too_long;
    return -1;
  }
  lock_wait w(file_name, lock, hold, longest_hold_ms);
  for (;;) {
    int entry = -1;
    int err = 0;
    std::optional<int> result;
    keep_pace(w);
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

lock_hold get_access_hard(std::string_view file_name, int64_t longest_hold_ms) {
  lock_hold hold;
  hold.slot = acquire(file_name, longest_hold_ms, hold);
  return hold;
}

lock_released unlock_file(lock_hold& hold) {
  if (hold.slot < 0) return {};
  lock_released r = release_entry(hold.slot, true, hold.generation);
  hold.slot = -1;
  return r;
}

std::vector<lock_released> release_every_lock() {
  std::vector<lock_released> out;
  for (int i = 0; i < max_held; ++i)
    if (lock_released r = release_entry(i, false, 0); r.released) out.push_back(std::move(r));
  return out;
}

// Runs in signal handlers: only system calls on the fixed entries.
void release_all_locks() {
  for (held_lock& h : locks.held) {
    if (!h.used) continue;
    pf::release_lock_file(h.made, h.path, h.token, h.token_size);
    h.used = 0;
  }
}

int locks_held() {
  int n = 0;
  for (const held_lock& h : locks.held) n += h.used ? 1 : 0;
  return n;
}

void install_lock_cleanup() { pf::on_fatal_signal(release_all_locks); }

}  // namespace orph
