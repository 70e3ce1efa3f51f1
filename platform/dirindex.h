// Case-blind lookup of a name in a folder, and a watch that tells when a
// file was written, replaced or removed.
//
// A folder's entries are read once and kept. How a kept listing is known to
// be current is the one rule of this module:
//   - on a file system whose every change, by any program, reaches this
//     machine's change notifications (the local ones: ext4, xfs, btrfs,
//     tmpfs, ..., and an overlay, whose layers may not be changed beneath
//     it), the folder is watched with inotify and the listing is kept
//     current by the notifications, drained before each use;
//   - on every other file system (FUSE and network mounts: a change made
//     there through another path or by another machine sends no
//     notification here), the listing is kept with the folder's change
//     stamp (its identity, modification and change times and size) and
//     checked against the folder's stamp before each use; it is read afresh
//     when the stamp differs, or when the kept stamp was less than two
//     seconds old when it was taken (two seconds is the coarsest time a file
//     system keeps: a change in the same tick could leave the stamp as it
//     was); while that young stamp is still less than two seconds old, the
//     folder's stamp now could only be young too, so the folder is read
//     without asking for it.
// A name about to be created is still decided by the exclusive create: a
// lookup tells what is there, never that a name will stay free.
#pragma once
#include <sys/inotify.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace pf {

// Calls fn(event, name) for each change notification in the n bytes that
// one read of an inotify descriptor put into buf; name is the entry's name
// ("" when the event names none). Each event is copied out, so buf needs no
// alignment beyond what the read gave it.
template <class Fn>
void for_each_notification(const char* buf, ssize_t n, Fn&& fn) {
  for (ssize_t pos = 0; pos < n;) {
    inotify_event ev;
    std::memcpy(&ev, buf + pos, sizeof ev);
    const char* name_at = buf + pos + sizeof ev;
    const std::string_view name(name_at, ev.len ? ::strnlen(name_at, ev.len) : 0);
    pos += static_cast<ssize_t>(sizeof ev + ev.len);
    fn(static_cast<const inotify_event&>(ev), name);
  }
}

// The entries of folder `dir` (a native path: "" for the current
// directory, otherwise ending in '/') whose names equal `name` case-blind:
// the exact spelling first when it is there, then the others in sorted
// order; empty when there is none. nullopt when `dir` is no folder that can
// be read (errno tells why: ENOENT or ENOTDIR for a folder not there).
std::optional<std::vector<std::string>> folder_matches(const std::string& dir,
                                                       std::string_view name);

// True when folder_matches(dir, ...) answers from a listing kept current
// by change notifications, so that asking costs one read of the
// notification queue and no look at the folder. Asks nothing of the
// system: a listing dropped by notifications not yet read is found out by
// folder_matches itself.
bool watched_listing(const std::string& dir);

// True when the file system holding folder `dir` sends a change
// notification here for every change, by any program, and notifications
// can be had: a listing of the folder is then kept current by them
// (watched_listing once a lookup has read it). One statfs; nothing is read
// or kept. For a caller that would otherwise read the folder itself, to
// know beforehand whether the kept listing will stay current for it.
bool changes_notified(const std::string& dir);

// Removes every watch and forgets every kept listing, for a program whose
// last look is done. A notification descriptor closed while the kernel is
// still retiring watches just removed waits for that (10 to 25 ms in a
// third of the runs measured, when the two retirements meet); watches
// removed before the program's last lines are written are retired by the
// time it ends. A look made afterwards reads its folder again (and
// watches it anew); change watches armed before answer "changed".
void end_watches();

// Tells whether one file was written, truncated, replaced (renamed over,
// created anew) or removed since the watch was armed or last cleared: by
// change notifications on a local file system, elsewhere by the file's
// stamp (identity, times and size, a stamp less than two seconds old
// counting as changed).
class change_watch {
 public:
  change_watch() = default;
  ~change_watch();
  change_watch(const change_watch&) = delete;
  change_watch& operator=(const change_watch&) = delete;

  // Starts watching the file at native path `file` (which must exist).
  // False when it cannot be watched; the watch is then not armed.
  bool arm(const std::string& file);
  bool armed() const { return slot_ >= 0 || stamped_; }
  // True when the file changed since arm() or clear(), or when that cannot
  // be told (lost notifications, an unsettled stamp). An unarmed watch
  // always answers true.
  bool changed();
  // Forgets the changes made so far, those still queued included.
  void clear();
  void disarm();

 private:
  int slot_ = -1;
  uint64_t gen_ = 0;
  // Kept by the file's stamp instead of notifications.
  bool stamped_ = false;
  std::string path_;
  struct stat stamp_ {};
  bool settled_ = false;
  bool gone_ = false;  // replaced or removed since it was armed
};

// True for a file system type (statfs's f_type) of this machine's kernel:
// every change, by any program, goes through it, so its change
// notifications are complete and an exclusive create is atomic. An overlay
// is one: its layers may not be changed beneath it while it is mounted.
// FUSE and network file systems are not: a change made through another
// path or on another machine is never notified here, and their lock files
// are made through link().
bool local_fs_type(uint32_t type) noexcept;

}  // namespace pf
