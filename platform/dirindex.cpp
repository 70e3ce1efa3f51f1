// Directory entries indexed for case-blind lookup, kept current by inotify;
// and the file change watch built on the same notifications.
#include "platform/dirindex.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "platform/path.h"
#include "platform/sysio.h"

namespace pf {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct nocase_hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the lowered bytes
    for (char c : s) h = (h ^ static_cast<uint8_t>(lower_ascii(c))) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};
struct nocase_equal {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return same_name_nocase(a, b); }
};

// File systems whose every change, by any program, reaches this machine's
// notifications. Network and FUSE file systems are left out: a change made
// elsewhere would never be seen.
bool local_fs(int64_t type) {
  switch (static_cast<uint32_t>(type)) {
    case 0xEF53u:      // ext2, ext3, ext4
    case 0x58465342u:  // xfs
    case 0x9123683Eu:  // btrfs
    case 0x01021994u:  // tmpfs
    case 0x858458F6u:  // ramfs
    case 0xF2F52010u:  // f2fs
    case 0x3153464Au:  // jfs
    case 0x52654973u:  // reiserfs
    case 0xCA451A4Eu:  // bcachefs
      return true;
    default:
      return false;
  }
}

constexpr uint32_t dir_events =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t file_events =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A run touches a handful of folders; beyond this many, lookups scan.
constexpr size_t max_dirs = 64;

struct dir_entry {
  std::string path;  // as the caller names it ("" or ending in '/')
  int wd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  bool loaded = false;  // names hold the directory's entries
  std::unordered_multiset<std::string, nocase_hash, nocase_equal> names;
};

struct file_slot {
  bool used = false;
  int wd = -1;          // the file's own watch
  dir_entry* dir = nullptr;  // its folder's watch, for renames over it and removal
  std::string base;     // its name in that folder
  bool changed = false;
};

struct state {
  int fd = -2;  // -2: not tried yet; -1: no notifications on this system
  uint64_t gen = 1;      // raised by reset_watches(): older change watches are void
  double spent_us = 0;   // reading afresh what an index could have answered
  std::vector<std::unique_ptr<dir_entry>> dirs;
  std::vector<file_slot> files;
};

state& st() {
  static state s;
  return s;
}

bool have_notify() {
  state& s = st();
  if (s.fd == -2) s.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return s.fd >= 0;
}

void mark_files_of(const dir_entry* d, std::string_view name) {
  for (auto& f : st().files)
    if (f.used && f.dir == d && same_name_nocase(f.base, name)) f.changed = true;
}

void add_name(dir_entry& d, std::string_view name) {
  auto [b, e] = d.names.equal_range(name);
  for (auto it = b; it != e; ++it)
    if (*it == name) return;
  d.names.emplace(name);
}

void drop_name(dir_entry& d, std::string_view name) {
  auto [b, e] = d.names.equal_range(name);
  for (auto it = b; it != e; ++it)
    if (*it == name) {
      d.names.erase(it);
      return;
    }
}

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
  if (watch_gone) return;
  for (auto& o : s.dirs)
    if (o->wd == wd) return;
  sys.inotify_rm_watch(s.fd, wd);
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
    // Lost notifications: every folder is read again, every file counts
    // as changed.
    for (auto& d : s.dirs) {
      d->loaded = false;
      d->names.clear();
    }
    for (auto& f : s.files)
      if (f.used) f.changed = true;
    return;
  }
  std::vector<dir_entry*> hit;
  for (auto& d : s.dirs)
    if (d->wd == ev.wd) hit.push_back(d.get());
  for (dir_entry* d : hit) {
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))
      forget_dir(d, (ev.mask & (IN_IGNORED | IN_UNMOUNT)) != 0);
    else
      apply_dir_event(d, ev.mask, name);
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
    const ssize_t n = ::read(s.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A read hands over whole events while they fit; room left for the
    // largest one means the queue was empty, so no second read is needed.
    const bool all = n <= static_cast<ssize_t>(sizeof buf) - max_event;
    for (ssize_t pos = 0; pos < n;) {
      inotify_event ev;
      std::memcpy(&ev, buf + pos, sizeof ev);
      const char* name_at = buf + pos + sizeof ev;
      const std::string_view name(name_at, ev.len ? ::strnlen(name_at, ev.len) : 0);
      pos += static_cast<ssize_t>(sizeof ev + ev.len);
      apply_event(ev, name);
    }
    if (all) return;
  }
}

bool stat_dir(const std::string& dir, struct stat& out) {
  return sys.stat(dir.empty() ? "." : dir.c_str(), &out) == 0 && S_ISDIR(out.st_mode);
}

// The watched entry of folder `dir`, with a watch placed when it had none;
// null when it cannot be watched. `cur` is the folder's stat, made just
// now: a folder replaced under the same name (or a new current directory)
// is watched afresh.
dir_entry* watched_dir(const std::string& dir, const struct stat& cur) {
  state& s = st();
  if (!have_notify()) return nullptr;
  for (auto& d : s.dirs)
    if (d->path == dir) {
      if (d->dev == cur.st_dev && d->ino == cur.st_ino) return d.get();
      forget_dir(d.get(), false);
      break;
    }
  if (s.dirs.size() >= max_dirs) return nullptr;
  const char* p = dir.empty() ? "." : dir.c_str();
  struct statfs fs;
  if (sys.statfs(p, &fs) != 0 || !local_fs(fs.f_type)) return nullptr;
  const int wd = sys.inotify_add_watch(s.fd, p, dir_events);
  if (wd < 0) return nullptr;
  auto d = std::make_unique<dir_entry>();
  d->path = dir;
  d->wd = wd;
  d->dev = cur.st_dev;
  d->ino = cur.st_ino;
  s.dirs.push_back(std::move(d));
  return s.dirs.back().get();
}

// Reads the folder's entries into its index. The watch was placed before,
// so a change made during the read is applied by the next drain: adding a
// name twice or dropping one never added does nothing.
bool load(dir_entry& d) {
  DIR* dp = sys.opendir(d.path.empty() ? "." : d.path.c_str());
  if (!dp) return false;
  d.names.clear();
  while (const dirent* e = sys.readdir(dp)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    add_name(d, n);
  }
  sys.closedir(dp);
  d.loaded = true;
  return true;
}

// The folders looked up, and whether they lie on a local file system. A
// read of a folder not indexed costs a few calls and a little per entry.
struct folder_cost {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  bool local = false;
};
std::vector<folder_cost>& costs() {
  static std::vector<folder_cost> c;
  return c;
}
constexpr double read_us = 6.0, entry_us = 0.05;

folder_cost* cost_of(const std::string& dir, const struct stat& cur) {
  auto& c = costs();
  for (auto& f : c)
    if (f.path == dir && f.dev == cur.st_dev && f.ino == cur.st_ino) return &f;
  c.erase(std::remove_if(c.begin(), c.end(), [&](const folder_cost& f) { return f.path == dir; }),
          c.end());
  if (c.size() >= max_dirs) return nullptr;
  folder_cost f;
  f.path = dir;
  f.dev = cur.st_dev;
  f.ino = cur.st_ino;
  struct statfs fs;
  f.local = sys.statfs(dir.empty() ? "." : dir.c_str(), &fs) == 0 && local_fs(fs.f_type);
  c.push_back(std::move(f));
  return &c.back();
}

dir_entry* entry_of(const std::string& dir) {
  for (auto& e : st().dirs)
    if (e->path == dir) return e.get();
  return nullptr;
}

// The folder's live index, brought up to date; null when it has none.
// `cur` is the folder's stat, made just now. A folder gets its watch once
// reading afresh has cost more than the watch will (or at once, when
// something else is watched already: the cost is paid once).
dir_entry* current(const std::string& dir, const struct stat& cur) {
  dir_entry* d = entry_of(dir);
  if (d && (d->dev != cur.st_dev || d->ino != cur.st_ino)) {
    forget_dir(d, false);
    d = nullptr;
  }
  if (!d && !watch_pays_off()) return nullptr;
  if (!d && !watched_dir(dir, cur)) return nullptr;
  drain();
  // The drain may have dropped the folder (moved or removed meanwhile).
  d = entry_of(dir);
  if (!d) return nullptr;
  if (!d->loaded) {
    if (!load(*d)) return nullptr;
    drain();
    if (!d->loaded) return nullptr;  // overflowed during the read: scan
  }
  return d;
}

// Reads the folder for the entries equal to name case-blind; the number of
// entries read in *entries.
bool scan_folder(const std::string& dir, std::string_view name, std::vector<std::string>& matches,
                 size_t* entries) {
  DIR* dp = sys.opendir(dir.empty() ? "." : dir.c_str());
  if (!dp) return false;
  *entries = 0;
  while (const dirent* e = sys.readdir(dp)) {
    ++*entries;
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    if (same_name_nocase(n, name)) matches.emplace_back(n);
  }
  sys.closedir(dp);
  return true;
}

bool g_eager = false;

}  // namespace

bool watch_pays_off() {
  // The first watch makes the program's end wait for the kernel's grace
  // period, from a few to some 18 milliseconds; further ones add next to
  // nothing.
  constexpr double watch_cost_us = 15000;
  const state& s = st();
  if (g_eager || s.spent_us >= watch_cost_us || !s.dirs.empty()) return true;
  for (const auto& f : s.files)
    if (f.used && f.wd >= 0) return true;
  return false;
}

void note_reread(double us) { st().spent_us += us; }

void set_eager_watches(bool on) { g_eager = on; }

void reset_watches() {
  state& s = st();
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -2;
  s.dirs.clear();
  s.files.clear();
  s.spent_us = 0;
  ++s.gen;
  costs().clear();
}

index_answer indexed_lookup(const std::string& dir, std::string_view name,
                            std::vector<std::string>& matches) {
  matches.clear();
  struct stat cur;
  if (!stat_dir(dir, cur)) return index_answer::no_folder;
  folder_cost* cost = cost_of(dir, cur);
  if (!cost || !cost->local) return index_answer::none;
  if (dir_entry* d = current(dir, cur)) {
    auto [b, e] = d->names.equal_range(name);
    for (auto it = b; it != e; ++it) matches.push_back(*it);
  } else {
    size_t entries = 0;
    if (!scan_folder(dir, name, matches, &entries)) return index_answer::none;
    note_reread(read_us + entry_us * static_cast<double>(entries));
  }
  std::sort(matches.begin(), matches.end());
  return index_answer::answered;
}

bool live_index_matches(const std::string& dir, std::string_view name,
                        std::vector<std::string>& matches) {
  matches.clear();
  const dir_entry* d = entry_of(dir);
  if (!d || !d->loaded) return false;
  // The folder's identity and the drained notifications make the index as
  // fresh as a read of the folder; a folder replaced, removed or overflowed
  // meanwhile is left to the usual lookup, which reads it again.
  struct stat cur;
  if (!stat_dir(dir, cur) || d->dev != cur.st_dev || d->ino != cur.st_ino) return false;
  drain();
  d = entry_of(dir);
  if (!d || !d->loaded) return false;
  auto [b, e] = d->names.equal_range(name);
  for (auto it = b; it != e; ++it) matches.push_back(*it);
  std::sort(matches.begin(), matches.end());
  return true;
}

bool indexed_matches(const std::string& dir, std::string_view name,
                     std::vector<std::string>& matches) {
  return indexed_lookup(dir, name, matches) == index_answer::answered;
}

bool dir_is_indexed(const std::string& dir) {
  drain();
  for (auto& d : st().dirs)
    if (d->path == dir) return d->loaded;
  return false;
}

change_watch::~change_watch() { disarm(); }

bool change_watch::arm(const std::string& file) {
  disarm();
  std::string dir, base;
  split_path(file, dir, base);
  struct stat cur;
  if (base.empty() || !stat_dir(dir, cur)) return false;
  dir_entry* d = watched_dir(dir, cur);
  if (!d) return false;
  state& s = st();
  // Notifications already queued belong to the time before the watch.
  drain();
  d = nullptr;
  for (auto& e : s.dirs)
    if (e->path == dir) d = e.get();
  if (!d) return false;
  const int wd = sys.inotify_add_watch(s.fd, file.c_str(), file_events | IN_MASK_ADD);
  if (wd < 0) return false;
  size_t i = 0;
  while (i < s.files.size() && s.files[i].used) ++i;
  if (i == s.files.size()) s.files.emplace_back();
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
  if (slot_ < 0 || gen_ != st().gen) return true;
  drain();
  const file_slot& f = st().files[static_cast<size_t>(slot_)];
  return f.changed || f.wd < 0 || f.dir == nullptr;
}

void change_watch::clear() {
  if (slot_ < 0 || gen_ != st().gen) return;
  drain();
  st().files[static_cast<size_t>(slot_)].changed = false;
}

void change_watch::disarm() {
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
  sys.inotify_rm_watch(s.fd, wd);
}

}  // namespace pf
