// An index of directory entries for case-blind name lookup, and a watch
// that tells when a file was written, replaced or removed.
//
// A case-blind lookup used to read the whole directory whenever the exact
// spelling was missing: every lock file about to be created and every new
// mail file paid a scan of LORD's folder, which holds a mail file per
// player. Here a directory that has cost enough to read is read once more
// into an index (see watch_pays_off); after that the index is kept current
// by change notifications (inotify), which are drained before
// every lookup. Another program's create, delete or rename has queued its
// notification by the time its call returns, so a lookup made after it sees
// the entry exactly as a fresh scan would. When the notifications overflow
// the directory is read again; where they cannot be had (no inotify, no
// watch left, a network or FUSE file system, whose changes from other
// machines would go unseen) nothing is indexed and the caller scans.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

// Every entry of directory `dir` (a native path: "" for the current
// directory, otherwise ending in '/') whose name equals `name` case-blind,
// sorted, into `matches`. True when the answer came from the index; false
// when this directory cannot be indexed, and then the caller scans it.
bool indexed_matches(const std::string& dir, std::string_view name,
                     std::vector<std::string>& matches);

// The same, telling apart a folder that is not there (or is no folder):
// answered (from the index), none (not indexed: scan it) or no_folder.
enum class index_answer { answered, none, no_folder };
index_answer indexed_lookup(const std::string& dir, std::string_view name,
                            std::vector<std::string>& matches);

// Answers only from a live index: true, with the entries of `dir` equal to
// `name` case-blind (sorted) in `matches`, when the folder has an index that
// is still the folder of that name, its notifications drained. False when it
// has none, or when the index was dropped meanwhile; nothing is read and no
// watch is placed then. The answer lists the exact spelling too when it is
// there, so a caller that expects the name to be missing needs no look at
// it of its own.
bool live_index_matches(const std::string& dir, std::string_view name,
                        std::vector<std::string>& matches);

// A watch has a fixed cost: once one is placed, the program's end waits
// for the kernel to retire the watches (milliseconds, once). Folders and
// the account file are therefore read afresh at each lookup until such
// reads have cost more than that, or until something is watched anyway,
// and indexed from then on. Readers report what a read afresh cost
// (microseconds) and ask whether a watch pays off now.
void note_reread(double us);
bool watch_pays_off();
// Tests: every watch pays off at once, so that every lookup after the first
// comes from an index.
void set_eager_watches(bool on);
// Tests: drops every watch, index and cost so far, as at the program's
// start; change watches armed before answer "changed" from then on.
void reset_watches();

// True when `dir` has a live index now (for tests and the benchmark).
bool dir_is_indexed(const std::string& dir);

// Tells whether one file was written, truncated, replaced (renamed over,
// created anew) or removed since the watch was armed or last cleared. Only
// on local file systems with change notifications; elsewhere arm() fails
// and the caller must not keep anything it derived from the file.
class change_watch {
 public:
  change_watch() = default;
  ~change_watch();
  change_watch(const change_watch&) = delete;
  change_watch& operator=(const change_watch&) = delete;

  // Starts watching the file at native path `file` (which must exist).
  // False when no watch can be had; the watch is then not armed.
  bool arm(const std::string& file);
  bool armed() const { return slot_ >= 0; }
  // Drains pending notifications; true when the file changed since arm()
  // or clear(), or when notifications were lost. An unarmed watch always
  // answers true.
  bool changed();
  // Forgets the changes made so far, those still queued included.
  void clear();
  void disarm();

 private:
  int slot_ = -1;
  uint64_t gen_ = 0;
};

}  // namespace pf
