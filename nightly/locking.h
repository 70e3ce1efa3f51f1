// The night's holds of the shared files' locks (data/lock.h), each one
// reported as the night reports a failure: a lock that cannot be made, one
// taken over, a long wait, and one another program broke while it was
// held.
#pragma once
#include <string>
#include <string_view>

#include "data/lock.h"
#include "nightly/run.h"

namespace orph {

// One hold of the lock of a data file, from construction to destruction
// (or release()). Not copyable or movable: a hold belongs to the scope that
// took it.
class night_lock {
 public:
  night_lock(night_report& report, std::string_view file_name);
  ~night_lock() { release(); }
  night_lock(const night_lock&) = delete;
  night_lock& operator=(const night_lock&) = delete;

  // Releases the lock now; later calls and the destructor do nothing.
  void release();
  // False when the lock could not be made (reported already; the caller
  // must leave the access it guards alone) or has been released.
  bool held() const { return hold_.slot >= 0; }
  // The lock file's resolved native path ("" when its name was empty).
  const std::string& lock_path() const { return hold_.path; }
  // True when the lock lies on a network or FUSE mount, where each access
  // costs a round trip: a block of work under it may then last longer.
  bool remote() const { return hold_.remote; }
  // When the block of work under this hold should end: 50 ms after the
  // take on a local disk, 500 ms on a network or FUSE mount, so that no
  // hold passes 100 ms locally or 1 s anywhere (a block checks the time
  // between its accesses, and its last access may run past it a little).
  int64_t block_until() const { return block_until_; }

 private:
  night_report& report_;
  lock_hold hold_;
  int64_t block_until_ = 0;
};

// The longest a block of work keeps a lock, on a local disk and on a
// network or FUSE mount.
constexpr int64_t local_block_ms = 50;
constexpr int64_t remote_block_ms = 500;

// What a take of the lock of file_name came to, reported: a lock that
// cannot be made (once a run for each lock), a take-over, a wait of over
// three seconds.
void report_lock_take(night_report& report, const lock_hold& hold, std::string_view file_name);
// What a release came to, reported: a lock another program broke while it
// was held, or one that could not be deleted.
void report_lock_release(night_report& report, const lock_released& released);

// Releases every lock the night holds (at a stop), each release reported
// as a hold's release is.
void release_locks_at_stop(night_report& report);

}  // namespace orph
