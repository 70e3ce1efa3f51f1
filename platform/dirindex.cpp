// Kept folder listings for case-blind lookup (watched by inotify on local
// file systems, checked by the folder's change stamp elsewhere), and the
// file change watch built on the same two ways of knowing.
#include "platform/dirindex.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/folder.h"
#include "platform/path.h"
#include "platform/sysio.h"
#include "platform/test_hooks.h"

namespace pf {

namespace {

uint64_t nocase_hash(std::string_view s) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the lowered bytes
  for (char c : s) h = (h ^ static_cast<uint8_t>(lower_ascii(c))) * 1099511628211ull;
  return h;
}

// A folder's names, found by their case-blind spelling: the names in one
// array, and an open-addressing table of their places by the hash of the
// lowered name (spellings that differ only in case share a chain). A
// folder of 40,000 files goes in without one allocation per name.
class name_set {
 public:
  // Empties the set and gives its memory back: a folder kept by its stamp
  // is read into a new listing each time it changed, and the old one kept
  // meanwhile would double what a crowded folder costs.
  void clear() {
    names_ = {};
    free_ = {};
    slots_ = {};
    used_ = 0;
    dead_ = 0;
  }
  // Every name once: for a folder read whole.
  void fill(std::vector<std::string>&& names) {
    clear();
    names_ = std::move(names);
    rebuild(names_.size());
  }
  void add(std::string_view name) {
    if (find_exact(name) != nowhere) return;
    uint32_t at;
    if (!free_.empty()) {
      at = free_.back();
      free_.pop_back();
      names_[at].assign(name);
    } else {
      at = static_cast<uint32_t>(names_.size());
      names_.emplace_back(name);
    }
    if ((used_ + dead_ + 1) * 2 > slots_.size()) rebuild(used_ + 1);
    place(at);
  }
  void drop(std::string_view name) {
    const size_t slot = find_exact(name);
    if (slot == nowhere) return;
    const uint32_t at = slots_[slot] - 1;
    names_[at].clear();
    names_[at].shrink_to_fit();
    free_.push_back(at);
    slots_[slot] = tomb;
    --used_;
    ++dead_;
  }
  // Every name equal to `name` case-blind, into out.
  void matches(std::string_view name, std::vector<std::string>& out) const {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    for (size_t i = nocase_hash(name) & mask;; i = (i + 1) & mask) {
      const uint32_t v = slots_[i];
      if (v == 0) return;
      if (v != tomb && same_name_nocase(names_[v - 1], name)) out.push_back(names_[v - 1]);
    }
  }

 private:
  static constexpr uint32_t tomb = UINT32_MAX;
  static constexpr size_t nowhere = SIZE_MAX;

  size_t find_exact(std::string_view name) const {
    if (slots_.empty()) return nowhere;
    const size_t mask = slots_.size() - 1;
    for (size_t i = nocase_hash(name) & mask;; i = (i + 1) & mask) {
      const uint32_t v = slots_[i];
      if (v == 0) return nowhere;
      if (v != tomb && names_[v - 1] == name) return i;
    }
  }
  void place(uint32_t at) {
    const size_t mask = slots_.size() - 1;
    size_t i = nocase_hash(names_[at]) & mask;
    while (slots_[i] != 0 && slots_[i] != tomb) i = (i + 1) & mask;
    if (slots_[i] == tomb) --dead_;
    slots_[i] = at + 1;
    ++used_;
  }
  // A table of at least twice `live` slots, with every name in use placed.
  void rebuild(size_t live) {
    size_t n = 16;
    while (n < live * 2 + 2) n *= 2;
    slots_.assign(n, 0);
    used_ = 0;
    dead_ = 0;
    std::vector<bool> is_free(names_.size(), false);
    for (uint32_t f : free_) is_free[f] = true;
    for (uint32_t at = 0; at < names_.size(); ++at)
      if (!is_free[at]) place(at);
  }

  std::vector<std::string> names_;
  std::vector<uint32_t> free_;   // places in names_ left by dropped names
  std::vector<uint32_t> slots_;  // 0: empty; tomb: dropped; else place + 1
  size_t used_ = 0, dead_ = 0;
};

// A stamp younger than this may yet be followed, in the same tick of the
// file system's clock, by a change that leaves it as it was.
constexpr int64_t default_settle_ns = 2'000'000'000;

int64_t ns_of(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool same_stamp(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

constexpr uint32_t dir_events =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t file_events =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A run touches a handful of folders; beyond this many, lookups read the
// folder each time and keep nothing.
constexpr size_t max_dirs = 64;

struct dir_entry {
  std::string path;  // as the caller names it ("" or ending in '/')
  int wd = -1;       // its watch; -1 when it is kept by its stamp
  struct stat stamp {};  // the folder's stamp when its listing was read (stamped)
  bool fresh_stamp = false;  // the stamp had settled when it was taken
  bool loaded = false;       // names hold the folder's entries
  name_set names;
};

struct file_slot {
  bool used = false;
  int wd = -1;               // the file's own watch
  dir_entry* dir = nullptr;  // its folder's watch, for renames over it and removal
  std::string base;          // its name in that folder
  bool changed = false;
};

// What the lookup keeps for the run: the notification descriptor, the
// kept listings and the watched files.
struct state {
  int fd = -2;  // -2: not tried yet; -1: no notifications here
  bool closed_at_exit = false;  // close_notify() is registered to run at exit
  bool stamps_only = false;
  uint64_t gen = 1;  // raised by reset_watches(): older change watches are void
  std::vector<std::unique_ptr<dir_entry>> dirs;
  std::vector<file_slot> files;
  // When the last watch was removed (CLOCK_MONOTONIC, ns; 0: none yet).
  int64_t last_removal_ns = 0;
  // The time a stamp takes to settle (set_settle_time_ns).
  int64_t settle_ns = default_settle_ns;
};

state& st() {
  static state s;
  return s;
}

// True when both times of the stamp lie at least settle_ns in the past.
bool settled(const struct stat& s) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t limit = ns_of(now) - st().settle_ns;
  return ns_of(s.st_mtim) <= limit && ns_of(s.st_ctim) <= limit;
}

int64_t monotonic_ns() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return ns_of(t);
}

// A removed watch is retired by the kernel in the background: its folder's
// share of the notification machinery is freed after a grace period, which
// takes some 0.1 ms. A notification descriptor closed meanwhile meets that
// retirement and waits for a second, full grace period (10 to 25 ms in
// about a third of the closes measured); closed after it, the close takes
// some 0.1 ms. The close therefore comes at least this long after the last
// removal.
constexpr int64_t retire_ns = 200'000;

void removed_one() { st().last_removal_ns = monotonic_ns(); }

// Removes every watch from the notification descriptor, one by one.
void remove_watches() {
  state& s = st();
  if (s.fd < 0) return;
  for (const auto& d : s.dirs)
    if (d->wd >= 0 && ::inotify_rm_watch(s.fd, d->wd) == 0) removed_one();
  for (const auto& f : s.files)
    if (f.used && f.wd >= 0 && ::inotify_rm_watch(s.fd, f.wd) == 0) removed_one();
}

// Removes every watch, then closes the notification descriptor, once the
// watches removed last are retired. (The removals go straight to the
// system: nothing is decided by them.)
void close_notify() {
  state& s = st();
  if (s.fd >= 0) {
    remove_watches();
    const int64_t left = s.last_removal_ns + retire_ns - monotonic_ns();
    if (s.last_removal_ns != 0 && left > 0) {
      const struct timespec wait = {0, static_cast<long>(left)};
      ::nanosleep(&wait, nullptr);
    }
    ::close(s.fd);
  }
  s.fd = -2;
}

bool have_notify() {
  state& s = st();
  if (s.stamps_only) return false;
  if (s.fd == -2) {
    s.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // At the end no notifications are wanted any more.
    if (!s.closed_at_exit) s.closed_at_exit = std::atexit([] {
      close_notify();
      st().fd = -1;
    }) == 0;
  }
  return s.fd >= 0;
}

const char* os_path(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

// True when changes to the file system holding `path` are all notified.
bool notified(const char* path) {
  struct statfs fs;
  return have_notify() && sys.statfs(path, &fs) == 0 &&
         local_fs_type(static_cast<uint32_t>(fs.f_type));
}

void mark_files_of(const dir_entry* d, std::string_view name) {
  for (auto& f : st().files)
    if (f.used && f.dir == d && same_name_nocase(f.base, name)) f.changed = true;
}

void add_name(dir_entry& d, std::string_view name) { d.names.add(name); }

void drop_name(dir_entry& d, std::string_view name) { d.names.drop(name); }

// Forgets a folder entry (its folder was removed, moved or replaced). The
// watch is removed unless it is gone already or another name of the same
// folder still uses it. Files watched through it count as changed.
void forget_dir(dir_entry* d, bool watch_gone) {
  state& s = st();
  for (auto& f : s.files)
    if (f.used && f.dir == d) {
      f.dir = nullptr;
      f.changed = true;
    }
  const int wd = d->wd;
  s.dirs.erase(std::remove_if(s.dirs.begin(), s.dirs.end(),
                              [d](const std::unique_ptr<dir_entry>& p) { return p.get() == d; }),
               s.dirs.end());
  if (watch_gone || wd < 0) return;
  for (auto& o : s.dirs)
    if (o->wd == wd) return;
  if (sys.inotify_rm_watch(s.fd, wd) == 0) removed_one();
}

void apply_dir_event(dir_entry* d, uint32_t mask, std::string_view name) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) {
    if (d->loaded) add_name(*d, name);
    mark_files_of(d, name);
  } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
    if (d->loaded) drop_name(*d, name);
    mark_files_of(d, name);
  }
}

void apply_event(const inotify_event& ev, std::string_view name) {
  state& s = st();
  if (ev.mask & IN_Q_OVERFLOW) {
    // Lost notifications: every watched folder is read again, every file
    // counts as changed.
    for (auto& d : s.dirs)
      if (d->wd >= 0) {
        d->loaded = false;
        d->names.clear();
      }
    for (auto& f : s.files)
      if (f.used) f.changed = true;
    return;
  }
  if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
    // Every name of the folder goes (forget_dir changes the list, so the
    // ones of this watch are gathered first).
    std::vector<dir_entry*> hit;
    for (auto& d : s.dirs)
      if (d->wd >= 0 && d->wd == ev.wd) hit.push_back(d.get());
    for (dir_entry* d : hit) forget_dir(d, (ev.mask & (IN_IGNORED | IN_UNMOUNT)) != 0);
  } else {
    for (auto& d : s.dirs)
      if (d->wd >= 0 && d->wd == ev.wd) apply_dir_event(d.get(), ev.mask, name);
  }
  for (auto& f : s.files)
    if (f.used && f.wd == ev.wd) {
      f.changed = true;
      if (ev.mask & IN_IGNORED) f.wd = -1;
    }
}

// Applies every queued notification.
void drain() {
  state& s = st();
  if (s.fd < 0) return;
  alignas(inotify_event) char buf[16384];
  // The largest event: its header and a name of up to NAME_MAX bytes.
  constexpr ssize_t max_event = static_cast<ssize_t>(sizeof(inotify_event)) + NAME_MAX + 1;
  for (;;) {
    const ssize_t n = sys.read_events(s.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // Notifications that could not be read may be lost: as after an
      // overflow, every watched folder is read again.
      inotify_event lost{};
      lost.mask = IN_Q_OVERFLOW;
      apply_event(lost, {});
      return;
    }
    if (n <= 0) return;
    // A read hands over whole events while they fit; room left for the
    // largest one means the queue was empty, so no second read is needed.
    const bool all = n <= static_cast<ssize_t>(sizeof buf) - max_event;
    for_each_notification(buf, n, apply_event);
    if (all) return;
  }
}

// The stamp of a file or folder as its file system holds it now: a FUSE or
// network file system is asked again rather than answered from the
// attributes this machine has cached (which may be a second or more old).
bool fresh_stat(const char* path, struct stat& out) { return sys.stat_fresh(path, &out) == 0; }

bool stat_dir(const std::string& dir, struct stat& out) {
  if (!fresh_stat(os_path(dir), out)) return false;
  if (S_ISDIR(out.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

dir_entry* entry_of(const std::string& dir) {
  for (auto& e : st().dirs)
    if (e->path == dir) return e.get();
  return nullptr;
}

// Reads the folder's entries into its listing. A watched folder's watch was
// placed before, so a change made during the read is applied by the next
// drain: adding a name twice or dropping one never added does nothing.
bool load(dir_entry& d) {
  d.names.clear();
  d.loaded = false;
  // A folder holds each name once: no look for it before it goes in. A
  // read that fails is no listing: a name it lacks would pass for absent.
  std::vector<std::string> all;
  if (!read_folder_names(d.path, all)) return false;
  d.names.fill(std::move(all));
  d.loaded = true;
  return true;
}

// A new entry for folder `dir`, whose stat `cur` was made just now: watched
// where every change is notified, else kept by the stamp. Null when no room
// is left.
dir_entry* new_entry(const std::string& dir, const struct stat& cur) {
  state& s = st();
  if (s.dirs.size() >= max_dirs) return nullptr;
  auto d = std::make_unique<dir_entry>();
  d->path = dir;
  d->stamp = cur;
  if (notified(os_path(dir))) d->wd = sys.inotify_add_watch(s.fd, os_path(dir), dir_events);
  s.dirs.push_back(std::move(d));
  return s.dirs.back().get();
}

// The folder's listing, current now; null when the folder cannot be read
// (errno set) or, with `no_folder` false, when no room is left to keep it.
dir_entry* current(const std::string& dir, bool& no_folder) {
  no_folder = false;
  dir_entry* d = entry_of(dir);
  if (d && d->wd >= 0) {
    // Watched: the notifications tell every change, the folder's own
    // removal or move included.
    drain();
    d = entry_of(dir);
    if (d && !d->loaded) {
      if (!load(*d)) {
        no_folder = true;
        return nullptr;
      }
      drain();
      if (!d->loaded) return nullptr;  // overflowed during the read
    }
    if (d) return d;
  }
  if (d && d->wd < 0 && d->loaded && !d->fresh_stamp && !settled(d->stamp)) {
    // The kept stamp was young when it was taken and is still young now; a
    // change only moves a folder's times on, so its stamp now would be
    // young as well and the folder is read whatever it says: it is read
    // without asking. The kept stamp stays the older, young one, which no
    // look trusts, so the next look past the settling time asks again.
    if (load(*d)) return d;
    no_folder = true;
    forget_dir(d, false);
    return nullptr;
  }
  struct stat cur;
  if (!stat_dir(dir, cur)) {
    no_folder = true;
    if (d) forget_dir(d, false);
    return nullptr;
  }
  if (d && d->loaded && d->fresh_stamp && same_stamp(d->stamp, cur)) return d;
  if (d && d->wd < 0 && d->stamp.st_dev == cur.st_dev && d->stamp.st_ino == cur.st_ino) {
    d->stamp = cur;
  } else {
    if (d) forget_dir(d, false);
    d = new_entry(dir, cur);
    if (!d) return nullptr;
    if (d->wd >= 0) drain();  // queued before the watch: not this folder's
  }
  d->fresh_stamp = settled(cur);
  if (!load(*d)) {
    no_folder = true;
    forget_dir(d, false);
    return nullptr;
  }
  if (d->wd >= 0) {
    drain();
    d = entry_of(dir);
    if (!d || !d->loaded) return nullptr;
  }
  return d;
}

// Reads the folder for the entries equal to name case-blind, keeping
// nothing.
bool scan_folder(const std::string& dir, std::string_view name, std::vector<std::string>& out) {
  // A failed read of the folder is no answer.
  return read_folder(dir, [&](std::string_view n) {
    if (same_name_nocase(n, name)) out.emplace_back(n);
    return true;
  });
}

// Exact spelling first, then sorted.
void order(std::vector<std::string>& m, std::string_view name) {
  std::sort(m.begin(), m.end());
  const auto exact = std::find(m.begin(), m.end(), name);
  if (exact != m.end()) std::rotate(m.begin(), exact, exact + 1);
}

}  // namespace

std::optional<std::vector<std::string>> folder_matches(const std::string& dir,
                                                       std::string_view name) {
  std::vector<std::string> m;
  bool no_folder = false;
  if (const dir_entry* d = current(dir, no_folder)) {
    d->names.matches(name, m);
  } else if (no_folder || !scan_folder(dir, name, m)) {
    return std::nullopt;
  }
  order(m, name);
  return m;
}

folder_kept how_kept(const std::string& dir) {
  drain();
  const dir_entry* d = entry_of(dir);
  if (!d || !d->loaded) return folder_kept::not_kept;
  return d->wd >= 0 ? folder_kept::watched : folder_kept::stamped;
}

bool watched_listing(const std::string& dir) {
  const dir_entry* d = entry_of(dir);
  return d != nullptr && d->wd >= 0 && d->loaded;
}

bool changes_notified(const std::string& dir) { return notified(os_path(dir)); }

void set_settle_time_ns(int64_t ns) { st().settle_ns = ns < 0 ? default_settle_ns : ns; }

void end_watches() {
  state& s = st();
  remove_watches();
  s.dirs.clear();
  s.files.clear();
  ++s.gen;
}

void reset_watches(bool stamps_only) {
  state& s = st();
  close_notify();
  s.stamps_only = stamps_only;
  s.dirs.clear();
  s.files.clear();
  ++s.gen;
}

namespace {

// The entry of folder `dir`, whose stat `cur` was made just now, with its
// change watch and the notifications queued before it applied; null when
// the folder cannot be watched.
dir_entry* watched_entry(const std::string& dir, const struct stat& cur) {
  dir_entry* d = entry_of(dir);
  if (d && (d->wd < 0 || d->stamp.st_dev != cur.st_dev || d->stamp.st_ino != cur.st_ino)) {
    forget_dir(d, false);
    d = nullptr;
  }
  if (!d) d = new_entry(dir, cur);
  if (!d || d->wd < 0) return nullptr;
  // Notifications already queued belong to the time before the watch.
  drain();
  return entry_of(dir);
}

// The place of a file slot not in use, made when every slot is.
size_t free_file_slot() {
  state& s = st();
  size_t i = 0;
  while (i < s.files.size() && s.files[i].used) ++i;
  if (i == s.files.size()) s.files.emplace_back();
  return i;
}

}  // namespace

change_watch::~change_watch() { disarm(); }

bool change_watch::arm(const std::string& file) {
  disarm();
  std::string dir, base;
  split_path(file, dir, base);
  struct stat cur;
  if (base.empty() || !stat_dir(dir, cur)) return false;
  state& s = st();
  if (!notified(os_path(dir))) {
    // Kept by the file's own stamp.
    struct stat fst;
    if (!fresh_stat(file.c_str(), fst)) return false;
    stamped_ = true;
    gone_ = false;
    path_ = file;
    stamp_ = fst;
    settled_ = settled(fst);
    gen_ = s.gen;
    return true;
  }
  dir_entry* d = watched_entry(dir, cur);
  if (!d) return false;
  const int wd = sys.inotify_add_watch(s.fd, file.c_str(), file_events | IN_MASK_ADD);
  if (wd < 0) return false;
  const size_t i = free_file_slot();
  file_slot& f = s.files[i];
  f = file_slot{};
  f.used = true;
  f.wd = wd;
  f.dir = d;
  f.base = base;
  slot_ = static_cast<int>(i);
  gen_ = s.gen;
  return true;
}

bool change_watch::changed() {
  if (stamped_) {
    if (gen_ != st().gen || !settled_ || gone_) return true;
    struct stat cur;
    return !fresh_stat(path_.c_str(), cur) || !same_stamp(cur, stamp_);
  }
  if (slot_ < 0 || gen_ != st().gen) return true;
  drain();
  const file_slot& f = st().files[static_cast<size_t>(slot_)];
  return f.changed || f.wd < 0 || f.dir == nullptr;
}

void change_watch::clear() {
  if (stamped_) {
    // The stamp now stands for the file as it is; one taken within the
    // settling time answers "changed" until it is taken again later.
    // A file replaced or removed stays changed until the watch is armed
    // anew.
    struct stat cur;
    if (gen_ == st().gen && fresh_stat(path_.c_str(), cur) && cur.st_dev == stamp_.st_dev &&
        cur.st_ino == stamp_.st_ino && !gone_) {
      stamp_ = cur;
      settled_ = settled(cur);
    } else {
      gone_ = true;
    }
    return;
  }
  if (slot_ < 0 || gen_ != st().gen) return;
  drain();
  st().files[static_cast<size_t>(slot_)].changed = false;
}

void change_watch::disarm() {
  stamped_ = false;
  path_.clear();
  if (slot_ >= 0 && gen_ != st().gen) slot_ = -1;
  if (slot_ < 0) return;
  state& s = st();
  file_slot& f = s.files[static_cast<size_t>(slot_)];
  const int wd = f.wd;
  f = file_slot{};
  slot_ = -1;
  if (wd < 0) return;
  for (auto& o : s.files)
    if (o.used && o.wd == wd) return;
  if (sys.inotify_rm_watch(s.fd, wd) == 0) removed_one();
}

bool local_fs_type(uint32_t type) noexcept {
  switch (type) {
    case 0xEF53u:      // ext2, ext3, ext4
    case 0x58465342u:  // xfs
    case 0x9123683Eu:  // btrfs
    case 0x01021994u:  // tmpfs
    case 0x858458F6u:  // ramfs
    case 0xF2F52010u:  // f2fs
    case 0x3153464Au:  // jfs
    case 0x52654973u:  // reiserfs
    case 0xCA451A4Eu:  // bcachefs
    case 0x4d44u:      // vfat, fat
    case 0x2011BAB0u:  // exfat
    case 0x5346544Eu:  // ntfs
    case 0x7366746Eu:  // ntfs3
    case 0x794C7630u:  // overlay
      return true;
    default:
      return false;
  }
}

}  // namespace pf
