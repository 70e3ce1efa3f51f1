// Files: open modes, positioned whole-record I/O, delete, the find-first
// test, the hand-over of new files to their folder's owner and whole-file
// reads.
// Offsets up to 4 GiB - 1 need a 64-bit off_t on 32-bit systems as well.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the C library's own switch, set on purpose
#define _FILE_OFFSET_BITS 64

#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <vector>

#include "platform/account.h"
#include "platform/dirindex.h"
#include "platform/fdio.h"
#include "platform/folder.h"
#include "platform/oserror.h"
#include "platform/path.h"
#include "platform/resolve.h"
#include "platform/sysio.h"

namespace pf {

namespace {

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool is_regular(const std::string& native) {
  struct stat st;
  return sys.stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

file& file::operator=(file&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    ahead_ = std::move(o.ahead_);
    o.fd_ = -1;
  }
  return *this;
}

file::~file() { close(); }

void file::close() {
  if (fd_ >= 0) sys.close(fd_);
  fd_ = -1;
  ahead_.reset();
}

int64_t file::length() const {
  struct stat st;
  if (fd_ < 0 || sys.fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void file::read_ahead(size_t bytes) {
  if (bytes == 0) {
    ahead_.reset();
    return;
  }
  ahead_ = std::make_unique<block>();
  ahead_->data = std::make_unique_for_overwrite<char[]>(bytes);  // read before it is used
  ahead_->size = bytes;
}

int64_t file::read_at(uint32_t offset, void* buf, size_t n) const {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  if (!ahead_ || n >= ahead_->size) return read_direct(offset, buf, n);
  block& b = *ahead_;
  const uint64_t end = static_cast<uint64_t>(offset) + n;
  const uint64_t was_end = b.start + static_cast<uint64_t>(b.len);
  // Inside the block, or starting in a block that ended at the end of the
  // file (a trailing partial record). A piece past the end looks again.
  const bool inside = b.valid && offset >= b.start &&
                      (end <= was_end || (b.len < b.size && offset < was_end));
  if (!inside) {
    b.valid = false;
    b.start = offset;
    const int64_t got = read_direct(offset, b.data.get(), b.size);
    if (got < 0) return -1;  // the block stays invalid: the next piece reads again
    b.len = static_cast<size_t>(got);
    b.valid = true;
  }
  const uint64_t held_end = b.start + static_cast<uint64_t>(b.len);
  if (offset >= held_end) return 0;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(end, held_end) - offset);
  std::memcpy(buf, b.data.get() + (offset - b.start), take);
  return static_cast<int64_t>(take);
}

int64_t file::read_direct(uint32_t offset, void* buf, size_t n) const {
  return read_all(fd_, buf, n, offset);
}

bool file::write_at(uint32_t offset, const void* buf, size_t n) const {
  if (fd_ < 0) return false;
  if (ahead_) ahead_->valid = false;
  return write_all(fd_, buf, n, {.offset = offset}) == n;
}

// One write() carries the whole buffer, so that appends of concurrent
// writers never interleave; only a short write (a full device, a signal)
// makes a second call for the rest.
bool file::append(const void* buf, size_t n) const {
  if (fd_ < 0) return false;
  if (ahead_) ahead_->valid = false;
  return write_all(fd_, buf, n) == n;
}

bool file::stop_append() const {
  if (fd_ < 0) return false;
  const int fl = sys.fcntl(fd_, F_GETFL, 0);
  return fl >= 0 && sys.fcntl(fd_, F_SETFL, fl & ~O_APPEND) == 0;
}

bool file::sync() const { return fd_ >= 0 && sys.fsync(fd_) == 0; }

namespace {

// Every open is made without following a symbolic link and without
// waiting (a FIFO or a device opens at once, or fails, and is then refused
// for what it is), and none truncates or creates a file by itself: a file
// that is there is truncated only once it is known to be a plain file of
// ours, and a missing one is made by an exclusive create alone. O_NONBLOCK
// stays on the descriptor: it changes nothing for a regular file, the only
// kind that is kept open, and clearing it would cost a call per open.
int open_flags(open_mode mode) {
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  switch (mode) {
    case open_mode::read: return flags | O_RDONLY;
    case open_mode::write: return flags | O_WRONLY;
    case open_mode::append:
    case open_mode::read_append: return flags | O_RDWR | O_APPEND;
    case open_mode::read_write:
    case open_mode::create_rw:
    case open_mode::create_new: break;
  }
  return flags | O_RDWR;
}

bool creating(open_mode mode) {
  return mode == open_mode::create_rw || mode == open_mode::create_new || mode == open_mode::append;
}

// Why an open that failed failed, in the programs' own terms where the
// name holds something that is no file: a symbolic link (the O_NOFOLLOW
// open says ELOOP), or a FIFO or device that would not open without
// waiting. errno is set; -1.
int refusal(const char* native) {
  const int err = errno;
  if (err == ELOOP || err == ENXIO || err == EWOULDBLOCK || err == ENODEV) {
    struct stat st;
    if (sys.lstat(native, &st) == 0) {
      errno = S_ISLNK(st.st_mode) ? err_symlink : S_ISREG(st.st_mode) ? err : err_not_regular;
      return -1;
    }
  }
  errno = err;
  return -1;
}

// Refuses what an open found unless it is a plain file (a directory only
// for a read that asks for nothing more, which then fails with EISDIR);
// a file to write must have no other name and, for a program that runs as
// root, belong to root: otherwise a name planted in a shared folder would
// lead the write to a file of someone else's. True when fd may be used;
// false with errno set (the caller closes fd).
bool fit_to_use(int fd, open_mode mode, bool refuse_directory) {
  struct stat st;
  if (sys.fstat(fd, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return mode == open_mode::read && !refuse_directory;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = err_not_regular;
    return false;
  }
  if (mode == open_mode::read) return true;
  if (st.st_nlink != 1) {
    errno = err_links;
    return false;
  }
  if (running_as_root() && st.st_uid != 0) {
    errno = err_not_roots;
    return false;
  }
  return true;
}

// Opens the file at native path `native` as `mode` asks. A mode that may
// create makes a missing file with an exclusive create and opens one that
// is there without one, trying again when the file came or went between
// the two; a file made here goes to its folder's group
// (give_to_folder_owner).
std::optional<file> open_checked(const char* native, open_mode mode, bool refuse_directory) {
  const int flags = open_flags(mode);
  const bool may_make = creating(mode);
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool made = false;
    int fd = -1;
    if (may_make) {
      fd = open_retrying(native, flags | O_CREAT | O_EXCL);
      made = fd >= 0;
      if (fd < 0 && (errno != EEXIST || mode == open_mode::create_new)) {
        refusal(native);
        return std::nullopt;
      }
    }
    if (!made) {
      fd = open_retrying(native, flags);
      if (fd < 0 && errno == ENOENT && may_make) continue;  // gone again: made at the next try
      if (fd < 0) {
        refusal(native);
        return std::nullopt;
      }
    }
    if (made) {
      give_to_folder_owner(fd, native, true);
      return file(fd);
    }
    if (!fit_to_use(fd, mode, refuse_directory) ||
        (mode == open_mode::create_rw && sys.ftruncate(fd, 0) != 0)) {
      close_keeping_errno(fd);
      return std::nullopt;
    }
    return file(fd);
  }
  errno = EAGAIN;
  return std::nullopt;
}

}  // namespace

std::optional<file> open_native(const std::string& native, open_mode mode) {
  if (native.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  return open_checked(native.c_str(), mode, false);
}

std::optional<file> open_file(std::string_view dos_name, open_mode mode) {
  const std::string direct = native_form(dos_name);
  if (direct.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  // A file that must exist is opened by its composed name first: when that
  // works it is the exact spelling, which the case-blind lookup would have
  // chosen as well; only a name not found so is looked up. A mode that can
  // create is looked up first, so that a file in another case is opened
  // and not a second one made beside it.
  if (!creating(mode)) {
    if (auto f = open_checked(direct.c_str(), mode, true)) return f;
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
  }
  const int direct_err = errno;
  const std::string native = resolve_path(dos_name);
  if (native.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  // No other spelling found: the open just made stands for the answer.
  if (!creating(mode) && native == direct) {
    errno = direct_err;
    return std::nullopt;
  }
  return open_checked(native.c_str(), mode, true);
}

// The composed name first, as for an open of an existing file. Only a
// plain file is deleted: a link or anything else planted in the file's
// place is left where it is.
bool remove_file(std::string_view dos_name) {
  auto remove_native = [](const std::string& native) {
    struct stat st;
    if (sys.lstat(native.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISLNK(st.st_mode) ? err_symlink : S_ISDIR(st.st_mode) ? EISDIR : err_not_regular;
      return false;
    }
    return sys.unlink(native.c_str()) == 0;
  };
  const std::string direct = native_form(dos_name);
  if (direct.empty()) return false;
  if (remove_native(direct)) return true;
  if (errno != ENOENT && errno != ENOTDIR) return false;
  const std::string native = resolve_path(dos_name);
  return native != direct && remove_native(native);
}

name_kind kind_of(std::string_view dos_name) {
  const std::string native = resolve_path(dos_name);
  struct stat st;
  if (native.empty() || sys.stat(native.c_str(), &st) != 0) return name_kind::none;
  if (S_ISREG(st.st_mode)) return name_kind::file;
  if (S_ISDIR(st.st_mode)) return name_kind::directory;
  return name_kind::other;
}

bool same_file(std::string_view dos_a, std::string_view dos_b) {
  struct stat a, b;
  const std::string na = resolve_path(dos_a);
  const std::string nb = resolve_path(dos_b);
  if (na.empty() || nb.empty()) return false;
  if (sys.stat(na.c_str(), &a) != 0 || sys.stat(nb.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int folder_usable(std::string_view dos_dir) {
  std::string native = dos_dir.empty() ? std::string(".") : resolve_path(dos_dir);
  if (native.empty()) return ENOENT;
  if (native.back() != '/' && native != ".") native.push_back('/');
  return sys.access(native.c_str(), R_OK | W_OK | X_OK) == 0 ? 0 : errno;
}

namespace {

// find_first for a plain name: the exact spelling first (composed as
// given, then in the folder found case-blind, which `dir` becomes), then a
// case-blind match from the folder's kept listing. nullopt when the
// listing could not be had: the folder is then read.
std::optional<bool> plain_name_found(std::string& dir, const std::string& base) {
  if (is_regular(dir + base)) return true;
  if (!dir.empty()) {
    const std::string found = resolve_path(dir);
    if (found != dir) {
      dir = found;
      if (is_regular(dir + base)) return true;
    }
  }
  const auto matches = folder_matches(dir, base);
  if (!matches) return std::nullopt;
  for (const std::string& m : *matches)
    if (is_regular(dir + m)) return true;
  return false;
}

// True when folder `dir` holds a regular file whose name matches the
// pattern. A folder that cannot be read holds none.
bool match_in_folder(const std::string& dir, std::string_view pattern) {
  bool found = false;
  read_folder(dir, [&](std::string_view n) {
    found = wild_match(pattern, n) && is_regular(dir + std::string(n));
    return !found;
  });
  return found;
}

}  // namespace

bool find_first(std::string_view dos_pattern) {
  std::string dir, base;
  split_path(native_form(dos_pattern), dir, base);
  if (base.empty()) return false;
  if (!has_wildcard(base)) {
    if (const std::optional<bool> found = plain_name_found(dir, base)) return *found;
  } else if (!dir.empty()) {
    dir = resolve_path(dir);
  }
  return match_in_folder(dir, base);
}

namespace {

// What the hand-over to a folder's owner keeps for the run: the stats of
// the folders it looked at last, each asked of the system at most once a
// second (a night makes thousands of files in a few folders, and a folder
// given to another account meanwhile has its new owner's files from a
// second later on), and the process's umask, read at the first hand-over.
struct known_folder {
  char dir[4096] = {};
  struct stat st {};
  int64_t asked_ns = 0;
};
struct folder_owner_state {
  known_folder known[8];
  size_t known_count = 0;
  size_t next_out = 0;  // the entry a ninth folder replaces
  bool have_umask = false;
  mode_t umask = 0;
};
constinit folder_owner_state owners;

// The stat of folder `dir`, asked again when the kept one is a second old.
// Null, with errno, when the stat failed.
const struct stat* folder_stat(const char* dir) noexcept {
  struct timespec now_ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &now_ts);
  const int64_t now = static_cast<int64_t>(now_ts.tv_sec) * 1'000'000'000 + now_ts.tv_nsec;
  known_folder* k = nullptr;
  for (size_t i = 0; i < owners.known_count && k == nullptr; ++i)
    if (std::strcmp(owners.known[i].dir, dir) == 0) k = &owners.known[i];
  if (k == nullptr || now - k->asked_ns >= 1'000'000'000) {
    struct stat st;
    if (sys.stat(dir, &st) != 0) return nullptr;
    if (k == nullptr) {
      constexpr size_t room = std::size(owners.known);
      k = owners.known_count < room ? &owners.known[owners.known_count++]
                                    : &owners.known[owners.next_out++ % room];
      std::strcpy(k->dir, dir);
    }
    k->st = st;
    k->asked_ns = now;
  }
  return &k->st;
}

// The process's umask: read once, put back at once.
mode_t umask_at_start() noexcept {
  if (!owners.have_umask) {
    owners.umask = ::umask(022);
    ::umask(owners.umask);
    owners.have_umask = true;
  }
  return owners.umask;
}

}  // namespace

bool give_to_folder_owner(int fd, const char* native_path, bool made_here, mode_t asked) noexcept {
  if (!started_as_root() || !made_here || fd < 0 || native_path == nullptr) return true;
  char dir[4096];
  if (!folder_of(native_path, dir, sizeof dir)) return true;
  const struct stat* owner = folder_stat(dir);
  if (owner == nullptr) return false;
  const struct stat& folder = *owner;
  // Root's own folder, worked in as root: nothing to hand over.
  if (folder.st_uid == 0 && running_as_root()) return true;
  // What the new file got is known without asking: this process's group,
  // or the folder's where the folder hands its group down, and the
  // permissions asked for less the umask. Only a file that lacks the
  // folder's group, or group write in a group-writable folder, is changed.
  const gid_t got_gid = (folder.st_mode & S_ISGID) ? folder.st_gid : working_gid();
  const mode_t got_mode = asked & ~umask_at_start();
  const bool want_group_write = (folder.st_mode & S_IWGRP) != 0;
  const bool gid_right = got_gid == folder.st_gid;
  const bool mode_right = !want_group_write || (got_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (gid_right && mode_right) return true;
  struct stat made;
  if (sys.fstat(fd, &made) != 0) return false;
  if (made.st_gid != folder.st_gid && sys.fchown(fd, static_cast<uid_t>(-1), folder.st_gid) != 0)
    return false;
  mode_t want = (made.st_mode & 07777) | S_IRUSR | S_IWUSR;
  if (want_group_write) want |= S_IRGRP | S_IWGRP;
  return want == (made.st_mode & 07777) || sys.fchmod(fd, want) == 0;
}

std::optional<std::string> read_whole(std::string_view native_path) {
  const std::string path(native_path);
  int fd = sys.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) {
    refusal(path.c_str());
    return std::nullopt;
  }
  struct stat st;
  if (sys.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (errno == 0 || !S_ISREG(st.st_mode)) errno = S_ISDIR(st.st_mode) ? EISDIR : err_not_regular;
    close_keeping_errno(fd);
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    // A block read short has reached the end.
    const int64_t got = read_all(fd, buf, sizeof buf);
    if (got < 0) {
      close_keeping_errno(fd);
      return std::nullopt;
    }
    data.append(buf, static_cast<size_t>(got));
    if (static_cast<size_t>(got) < sizeof buf) break;
  }
  sys.close(fd);
  return data;
}

}  // namespace pf
