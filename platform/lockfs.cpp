#include "platform/lockfs.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <vector>
#include <cstring>

#include "platform/dirindex.h"
#include "platform/fdio.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/sigout.h"
#include "platform/sysio.h"

namespace pf {

namespace {

// One read, tried again when a signal interrupts it: a lock file is read
// with one call (a token is shorter than the buffer, and a read of a
// regular file that stops short has reached its end).
ssize_t read_once(int fd, char* buf, size_t n) noexcept {
  ssize_t r;
  do {
    r = sys.read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

uint64_t random_u64() {
  uint64_t v = 0;
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v)) return v;
  // No entropy to be had: the clock and the pid still tell two processes apart.
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  v = static_cast<uint64_t>(ts.tv_sec) * 1000000007u ^ static_cast<uint64_t>(ts.tv_nsec) << 20 ^
      static_cast<uint64_t>(::getpid());
  return v * 0x9E3779B97F4A7C15ull;
}

// The part of every token that stays the same for the whole run, and the
// random number the run started from: both made once, at the first token,
// so that a lock costs no system calls beyond its file's own.
struct token_base {
  pid_t pid = 0;
  char host[65] = {};
  // "<boot>:<pid namespace>": which boot of this machine and which pid
  // namespace the pid is counted in; "?" when they cannot be had.
  char node[48] = {};
  uint64_t seed = 0;
  uint64_t count = 0;
  // "<program> <host> <pid> ": the part of the text every token starts with.
  char prefix[lock_token::capacity] = {};
  size_t prefix_size = 0;
};

// What kind of file system a lock's folder is on.
struct lock_fs {
  // Every change goes through this machine's kernel: an exclusive create is
  // atomic there (see local_fs_type).
  bool local = true;
  // A FUSE mount. There a file deleted after its close may be hidden
  // instead: the close's release reaches the daemon after close() has
  // returned, and a daemon that finds the file still open when the delete
  // comes renames it to ".fuse_hidden..." to delete it at that release,
  // which may already have passed (sshfs keeps such files for good: a
  // third of a night's lock deletes on a loopback mount, filling the
  // folders that every look reads). A file deleted while it is still open
  // is hidden and then deleted at its release, or deleted at once: on FUSE
  // a lock file is deleted before its close.
  bool fuse = false;
};

// A folder whose kind of file system is known (lock_fs_of).
struct known_dir {
  char path[4096] = {};
  lock_fs kind;
};

// What the lock files keep for the run: the part every token shares, the
// kinds of file system of the folders locks were taken in, and whether
// files without a name can be made there. A lock's release (which may run
// in a signal handler) only reads the kinds its take kept: a fixed table,
// an entry counted only once it is whole.
struct lock_state {
  token_base base;
  bool fork_hooked = false;  // a forked child draws its own pid and seed
  known_dir known[8];
  volatile sig_atomic_t known_count = 0;
  // Set once a folder gave no file without a name (no O_TMPFILE there, or
  // no /proc to name it through): the locks are made through a named
  // unique file from then on.
  bool no_tmpfile = false;
};
constinit lock_state locks;

// The first 16 hex digits of this boot's id, then ':' and the inode number
// of this process's pid namespace: two processes with the same host name
// and pid are one only when these agree too (a container keeps the host
// name of its image, a clone the name of its machine). "?" when either
// cannot be read. Reads two files of /proc, once a run.
void read_node(char* out, size_t cap) noexcept {
  std::strcpy(out, "?");
  char boot[64] = {};
  const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t n = ::read(fd, boot, sizeof boot - 1);
  ::close(fd);
  char hex[17] = {};
  size_t h = 0;
  for (ssize_t i = 0; i < n && h < 16; ++i) {
    const char c = boot[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) hex[h++] = c;
  }
  char ns[64] = {};
  const ssize_t m = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
  // "pid:[4026531836]"
  const char* digits = m > 0 ? std::strchr(ns, '[') : nullptr;
  if (h < 16 || digits == nullptr) return;
  unsigned long long inode = 0;
  for (const char* d = digits + 1; *d >= '0' && *d <= '9'; ++d) inode = inode * 10 + static_cast<unsigned>(*d - '0');
  std::snprintf(out, cap, "%s:%llu", hex, inode);
}

}  // namespace

bool unlink_native(const char* native_path) noexcept {
  if (native_path == nullptr || native_path[0] == '\0') return false;
  return sys.unlink(native_path) == 0;
}

lock_token make_lock_token() {
  token_base& base = locks.base;
  lock_token t;
  if (base.pid == 0) {
    base.pid = ::getpid();
    base.seed = random_u64();
    base.count = 0;
    base.prefix_size = 0;
    if (::gethostname(base.host, sizeof base.host - 1) != 0 || base.host[0] == '\0')
      std::strcpy(base.host, "?");
    // The token's fields are split at spaces: none inside the host's.
    for (char* c = base.host; *c; ++c)
      if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r') *c = '_';
    // A forked child is another process: it draws its own pid and seed.
    if (!locks.fork_hooked)
      locks.fork_hooked = ::pthread_atfork(nullptr, nullptr, [] { locks.base.pid = 0; }) == 0;
  }
  if (base.prefix_size == 0) {
    read_node(base.node, sizeof base.node);
    const char* name = program_invocation_short_name;
    if (name == nullptr || name[0] == '\0') name = "?";
    const int len = std::snprintf(base.prefix, sizeof base.prefix, "%.15s %.64s %ld ", name,
                                  base.host, static_cast<long>(base.pid));
    base.prefix_size = len < 0 ? 0 : std::min(static_cast<size_t>(len), sizeof base.prefix - 1);
  }
  // Each token of the run is the seed plus a count: distinct within the
  // run, and as unguessable to another process as the seed itself. It goes
  // out as 16 hex digits after the prefix, cut where the text is full.
  // The node follows the number: "<prefix><16 hex> <node>", cut where
  // the text is full (a token cut short names no node, and is never taken
  // for one whose holder has ended).
  const uint64_t n = base.seed + 0x9E3779B97F4A7C15ull * ++base.count;
  char tail[16 + 1 + sizeof base.node];
  for (int i = 0; i < 16; ++i) tail[i] = "0123456789abcdef"[(n >> (60 - 4 * i)) & 0xF];
  tail[16] = ' ';
  const size_t node_size = std::strlen(base.node);
  std::memcpy(tail + 17, base.node, node_size);
  std::memcpy(t.text, base.prefix, base.prefix_size);
  const size_t room = sizeof t.text - 1 - base.prefix_size;
  const size_t digits = std::min(room, 17 + node_size);
  std::memcpy(t.text + base.prefix_size, tail, digits);
  t.size = base.prefix_size + digits;
  t.text[t.size] = '\0';
  return t;
}

namespace {

// The answer for a folder is kept for the run when `keep` is true: a night
// takes its locks in a handful of folders, thousands of times each. A lock's
// release (which may run in a signal handler) only reads what its take
// kept; an entry is counted only once it is whole.
lock_fs lock_fs_of(const char* native_path, bool keep) noexcept {
  char dir[sizeof(known_dir::path)];
  if (!folder_of(native_path, dir, sizeof dir)) return {};
  for (int i = 0; i < locks.known_count; ++i)
    if (std::strcmp(locks.known[i].path, dir) == 0) return locks.known[i].kind;
  struct statfs fs;
  if (sys.statfs(dir, &fs) != 0) return {};
  const auto type = static_cast<uint32_t>(fs.f_type);
  const lock_fs kind{local_fs_type(type), type == 0x65735546u};
  if (keep && locks.known_count < static_cast<sig_atomic_t>(std::size(locks.known))) {
    known_dir& k = locks.known[locks.known_count];
    std::strcpy(k.path, dir);
    k.kind = kind;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    locks.known_count = locks.known_count + 1;
  }
  return kind;
}

// Writes the token into a lock file not yet named; true when all of it is
// there (false with errno: the file must not become the lock, which
// would be one without its token).
bool write_token(int fd, const lock_token& token) noexcept {
  errno = 0;
  if (write_all(fd, token.text, token.size) == token.size) return true;
  if (errno == 0) errno = EIO;
  return false;
}

// What an exclusive create that failed with EEXIST found there.
lock_create what_is_there(const char* native_path) noexcept {
  struct stat st;
  if (sys.lstat(native_path, &st) != 0) return errno == ENOENT ? lock_create::gone : lock_create::refused;
  // Only a regular file is a lock; a directory of that name never goes away.
  return S_ISREG(st.st_mode) ? lock_create::held : lock_create::refused;
}

// A name beside a lock for one file of this call alone: "<lock>.<random>"
// (16 hex digits). False when it does not fit.
struct beside_name {
  char text[4096 + 24];
};
bool name_beside(const char* native_path, beside_name& out) noexcept {
  token_base& base = locks.base;
  const size_t len = std::strlen(native_path);
  if (len + 24 > sizeof out.text) return false;
  // Drawn from the run's random seed (see make_lock_token), not from the
  // system at every name: a night makes one for every release.
  if (base.pid == 0 || base.prefix_size == 0) (void)make_lock_token();
  uint64_t n = base.seed + 0xD1B54A32D192ED03ull * ++base.count;
  n ^= n >> 29;
  n *= 0xBF58476D1CE4E5B9ull;
  n ^= n >> 32;
  out.text[len] = '.';
  for (size_t i = 0; i < 16; ++i) out.text[len + 1 + i] = "0123456789abcdef"[(n >> (60 - 4 * i)) & 0xF];
  out.text[len + 17] = '\0';
  std::memcpy(out.text, native_path, len);
  return true;
}

// Links `unique` to the lock's name; true when the link is the lock. A link
// that was made is. One that says EEXIST may have been made all the same (a
// reply lost and the request sent again by a network client): then the
// unique file's two links tell. The count is asked only then: some FUSE
// file systems (sshfs) report one link for every file. link_err is the
// link's errno (0 when it was made).
bool linked_as_lock(const char* unique, const char* native_path, int& link_err) noexcept {
  const int linked = sys.link(unique, native_path);
  link_err = linked == 0 ? 0 : errno;
  if (linked == 0) return true;
  struct stat st;
  return link_err == EEXIST && sys.stat(unique, &st) == 0 && st.st_nlink == 2;
}

// The lock through link(): the token goes into "<lock>.<random>", which is
// linked to the lock's name; the lock is ours when the link was made, or
// when link() said EEXIST and the unique file has two links all the same
// (a reply lost and sent again by a network client). The unique file is
// removed either way. `supported` is false when the file system has no
// links at all (the caller falls back to the exclusive create).
lock_create link_lock_file(const char* native_path, const lock_token& token, const lock_fs& kind,
                           size_t& written, bool& supported, int& kept) noexcept {
  supported = true;
  kept = -1;
  beside_name unique;
  if (!name_beside(native_path, unique)) {
    supported = false;
    return lock_create::refused;
  }
  const int fd = open_retrying(unique.text, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A folder that takes no new file takes no lock either; let the
    // exclusive create give the reason.
    supported = false;
    return lock_create::refused;
  }
  give_to_folder_owner(fd, unique.text, true);
  if (!write_token(fd, token)) {
    const int err = errno;
    sys.unlink(unique.text);
    sys.close(fd);
    errno = err;
    return lock_create::refused;
  }
  written = token.size;
  // On a network mount the token must be on its way out (a client sends
  // it at a sync or a close) before the link makes it the lock; on FUSE
  // each write has reached the daemon when it returns, and a local file
  // system has it at once.
  if (!kind.local && !kind.fuse) sys.fsync(fd);
  int link_err = 0;
  const bool made = linked_as_lock(unique.text, native_path, link_err);
  sys.unlink(unique.text);
  if (made) {
    kept = fd;
    return lock_create::made;
  }
  sys.close(fd);
  written = 0;
  if (link_err == EPERM || link_err == ENOSYS || link_err == EOPNOTSUPP || link_err == EMLINK ||
      link_err == EXDEV) {
    supported = false;
    return lock_create::refused;
  }
  if (link_err != EEXIST) {
    errno = link_err;
    return lock_create::refused;
  }
  return what_is_there(native_path);
}

}  // namespace

namespace {

// The lock with its token in it from the moment it has its name: a file
// with no name yet (O_TMPFILE) in the lock's folder, the token written,
// then linked to the lock's name, which fails when the name is taken.
// `supported` is false when the folder makes no such file.
lock_create tmpfile_lock_file(const char* native_path, const lock_token& token, size_t& written,
                              bool& supported, int& kept) noexcept {
  supported = true;
  kept = -1;
  // The folder as the lock's path spells it, up to its last '/', so that
  // a held folder is reached through its descriptor.
  char dir[4096];
  const char* slash = std::strrchr(native_path, '/');
  const size_t dir_size = slash == nullptr ? 0 : static_cast<size_t>(slash - native_path) + 1;
  if (dir_size + 2 > sizeof dir) {
    supported = false;
    return lock_create::refused;
  }
  std::memcpy(dir, native_path, dir_size);
  if (dir_size == 0) dir[dir_size] = '.';
  dir[dir_size == 0 ? 1 : dir_size] = '\0';
  const int fd = open_retrying(dir, O_TMPFILE | O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // A folder that takes no file takes no lock either; let the exclusive
    // create say why. Only a file system without such files is
    // remembered.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) locks.no_tmpfile = true;
    supported = false;
    return lock_create::refused;
  }
  give_to_folder_owner(fd, native_path, true);
  if (!write_token(fd, token)) {
    close_keeping_errno(fd);
    return lock_create::refused;
  }
  written = token.size;
  if (sys.link_fd(fd, native_path) == 0) {
    kept = fd;
    return lock_create::made;
  }
  const int err = errno;
  sys.close(fd);
  written = 0;
  if (err == EEXIST) return what_is_there(native_path);
  // No /proc to name the file through, or a file system that will not
  // link it: the named way from now on.
  if (err == ENOENT || err == EOPNOTSUPP || err == EPERM || err == EXDEV || err == ENOSYS) {
    locks.no_tmpfile = true;
    supported = false;
    return lock_create::refused;
  }
  errno = err;
  return lock_create::refused;
}

}  // namespace

lock_create make_lock_file(const char* native_path, const lock_token& token, size_t& written,
                           made_lock& made) noexcept {
  written = 0;
  made = made_lock{};
  if (native_path == nullptr || native_path[0] == '\0') return lock_create::refused;
  const lock_fs kind = lock_fs_of(native_path, true);
  made.remote = !kind.local;
  made.fuse = kind.fuse;
  bool supported = false;
  if (kind.local && !locks.no_tmpfile) {
    const lock_create r = tmpfile_lock_file(native_path, token, written, supported, made.fd);
    if (supported) return r;
  }
  // Elsewhere, a uniquely named file written and linked (on a network
  // mount an exclusive create is not atomic on every server).
  const lock_create r = link_lock_file(native_path, token, kind, written, supported, made.fd);
  if (supported) return r;
  // A file system without links: created, then written. Such a lock is
  // empty for a moment, as a DOS node's always is; an empty lock is taken
  // over only once it has stood unchanged for three seconds.
  const int fd = open_retrying(native_path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != EEXIST) return lock_create::refused;
    return what_is_there(native_path);
  }
  give_to_folder_owner(fd, native_path, true);
  if (!write_token(fd, token)) {
    // Made here a moment ago and empty: not left for others to wait on.
    const int err = errno;
    sys.unlink(native_path);
    sys.close(fd);
    errno = err;
    return lock_create::refused;
  }
  written = token.size;
  made.fd = fd;
  return lock_create::made;
}

lock_seen look_at_lock(const char* native_path) noexcept {
  lock_seen s;
  struct stat st;
  if (sys.lstat(native_path, &st) != 0) return s;
  s.there = true;
  s.regular = S_ISREG(st.st_mode);
  s.dev = static_cast<uint64_t>(st.st_dev);
  s.ino = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<int64_t>(st.st_size);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  if (!s.regular) return s;
  const int fd = open_retrying(native_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return s;
  const ssize_t r = read_once(fd, s.bytes, sizeof s.bytes);
  s.n = r > 0 ? static_cast<size_t>(r) : 0;
  sys.close(fd);
  return s;
}

bool same_lock(const lock_seen& a, const lock_seen& b) noexcept {
  return a.there && b.there && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
         a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns && a.n == b.n &&
         std::memcmp(a.bytes, b.bytes, a.n) == 0;
}

bool holder_has_ended(const lock_seen& seen) noexcept {
  const token_base& base = locks.base;
  if (!seen.there || seen.n == 0 || seen.n >= sizeof seen.bytes) return false;
  // "<program> <host> <pid> <random> <node>": five fields, the pid in
  // decimal. Only a holder of this host, this boot and this pid namespace
  // can be known gone: a pid counted in another namespace (a container
  // with the same host name) or another boot names no process here.
  char text[lock_token::capacity + 1];
  std::memcpy(text, seen.bytes, seen.n);
  text[seen.n] = '\0';
  const char* field[5];
  size_t lens[5];
  const char* p = text;
  for (int i = 0; i < 5; ++i) {
    if (*p == '\0') return false;
    const char* end = std::strchr(p, ' ');
    if (end == nullptr) end = p + std::strlen(p);
    field[i] = p;
    lens[i] = static_cast<size_t>(end - p);
    if (lens[i] == 0) return false;
    p = *end == ' ' ? end + 1 : end;
  }
  if (*p != '\0') return false;
  if (base.pid == 0 || base.prefix_size == 0) (void)make_lock_token();  // the host name and node
  if (lens[1] != std::strlen(base.host) || std::memcmp(field[1], base.host, lens[1]) != 0)
    return false;
  if (std::strcmp(base.node, "?") == 0 || lens[4] != std::strlen(base.node) ||
      std::memcmp(field[4], base.node, lens[4]) != 0)
    return false;
  long pid = 0;
  for (size_t i = 0; i < lens[2]; ++i) {
    const char c = field[2][i];
    if (c < '0' || c > '9' || pid > 100000000) return false;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The stale lock is first renamed aside (to "<lock>.<random>"), which takes
// that one file whatever happens to the name meanwhile, and only deleted
// when the file taken is still the one that stood: two programs that judge
// the same lock stale at once cannot delete a lock the first of them has
// just made afresh. A file that proves to be another (the rename changes
// only its change time) is put back under the lock's name.
bool remove_stale_lock(const char* native_path, const lock_seen& seen) noexcept {
  const lock_seen now = look_at_lock(native_path);
  if (!now.there) return true;
  if (!same_lock(now, seen)) return false;
  beside_name name;
  if (!name_beside(native_path, name)) return sys.unlink(native_path) == 0 || errno == ENOENT;
  const char* aside = name.text;
  if (sys.rename(native_path, aside) != 0) return errno == ENOENT;
  const lock_seen moved = look_at_lock(aside);
  const bool same = moved.there && moved.dev == seen.dev && moved.ino == seen.ino &&
                    moved.size == seen.size && moved.mtime_ns == seen.mtime_ns &&
                    moved.n == seen.n && std::memcmp(moved.bytes, seen.bytes, seen.n) == 0;
  if (!same) {
    // Another program's lock, made after the look: back where it was.
    const int put_back = sys.link(aside, native_path);
    sys.unlink(aside);
    (void)put_back;
    return false;
  }
  sys.unlink(aside);
  return true;
}

namespace {

// What a check of a lock of ours through its descriptor found.
enum class ours_now { yes, another, emptied, missing, failed };

// Whether `name` leads to the file made at the lock's take, and that file
// still holds the token (size bytes), told through the kept descriptor and
// a look at the name, which is never opened. On a local file system the
// two are one file when they are one inode, and its size tells the rest:
// a node that takes a lock by a create that truncates leaves it empty, and
// no program writes into a lock another one made. On a network or FUSE
// mount, whose answers may be kept from earlier, both are asked of the
// server and compared by size and times (a FUSE mount may give two names
// of one file two inode numbers), and the token is read back.
ours_now same_as_made(const made_lock& made, const char* name, const char* token,
                      size_t size) noexcept {
  struct stat mine, named;
  const bool fresh = made.remote;
  if ((fresh ? sys.fstat_fresh(made.fd, &mine) : sys.fstat(made.fd, &mine)) != 0) return ours_now::failed;
  if ((fresh ? sys.stat_fresh(name, &named) : sys.lstat(name, &named)) != 0)
    return errno == ENOENT ? ours_now::missing : ours_now::failed;
  if (!S_ISREG(named.st_mode)) return ours_now::another;
  const bool same_file =
      named.st_dev == mine.st_dev && named.st_size == mine.st_size &&
      (fresh ? named.st_mtim.tv_sec == mine.st_mtim.tv_sec &&
                   named.st_mtim.tv_nsec == mine.st_mtim.tv_nsec &&
                   named.st_ctim.tv_sec == mine.st_ctim.tv_sec &&
                   named.st_ctim.tv_nsec == mine.st_ctim.tv_nsec
             : named.st_ino == mine.st_ino);
  if (!same_file) return named.st_size == 0 ? ours_now::emptied : ours_now::another;
  if (static_cast<size_t>(mine.st_size) != size)
    return mine.st_size == 0 ? ours_now::emptied : ours_now::another;
  if (!fresh) return ours_now::yes;
  // One read: a token is shorter than the buffer, so a file that fills it
  // is not ours.
  char buf[lock_token::capacity + 1];
  ssize_t r;
  do {
    r = sys.pread(made.fd, buf, sizeof buf, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return ours_now::failed;
  const size_t got = static_cast<size_t>(r);
  if (got != size || (size > 0 && std::memcmp(buf, token, size) != 0))
    return got == 0 ? ours_now::emptied : ours_now::another;
  return ours_now::yes;
}

}  // namespace

void touch_lock_file(const made_lock& made, const char* native_path, const char* token,
                     size_t size) noexcept {
  if (made.fd < 0 || native_path == nullptr || native_path[0] == '\0') return;
  if (same_as_made(made, native_path, token, size) == ours_now::yes) ::futimens(made.fd, nullptr);
}

// The one look at the folder for other spellings of a lock: through the
// case-blind lookup, which keeps the folder's listing current (change
// notifications, or the folder's stamp on FUSE and network mounts).
bool another_spelling(const std::string& native_path) {
  std::string dir, base_name;
  split_path(native_path, dir, base_name);
  const auto m = folder_matches(dir, base_name);
  if (!m) return false;
  for (const std::string& n : *m)
    if (n != base_name) return true;
  return false;
}

lock_waiter::lock_waiter(const std::string& native_path) {
  std::string dir;
  split_path(native_path, dir, name_);
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  constexpr uint32_t events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                              IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR;
  wd_ = sys.inotify_add_watch(fd_, dir.empty() ? "." : dir.c_str(), events);
  if (wd_ < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// The watch is removed before the descriptor is closed: a descriptor
// closed with a watch on it waits some 10 ms while the kernel retires it.
lock_waiter::~lock_waiter() {
  if (fd_ < 0) return;
  ::inotify_rm_watch(fd_, wd_);
  ::close(fd_);
}

bool lock_waiter::wait(int ms) {
  write_gathered_stdout();
  if (fd_ < 0) {
    timespec req{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
    return false;
  }
  pollfd p{fd_, POLLIN, 0};
  const int r = ::poll(&p, 1, ms);
  if (r <= 0) return false;
  bool touched = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t got = sys.read_events(fd_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // Notifications that could not be read may have named the lock: look.
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;
    if (got <= 0) break;
    for_each_notification(buf, got, [&](const inotify_event& ev, std::string_view name) {
      if ((ev.mask & IN_Q_OVERFLOW) || same_name_nocase(name, name_)) touched = true;
    });
  }
  return touched;
}

namespace {

// One try of a release. The lock is first renamed aside (to
// "<lock>.<random>"), which takes whatever file has the lock's name at
// that moment and frees the name at once; then the file taken is checked
// to be the one made, holding the token, and deleted. A file that proves
// to be another's (a node that truncated the lock to make it its own, a
// lock renamed over ours) goes back under the lock's name. So no other
// program's lock is ever deleted for ours, whenever it came. The kept
// descriptor is closed once the answer is final (on a network mount other
// than FUSE before the delete, so that the delete does not find the file
// still open here, which an NFS client answers by renaming it aside; on
// FUSE after it, see lock_fs); after a failure to move the lock, which
// left it as it was, it stays open for another try.
lock_release try_release(made_lock& made, const char* native_path, const char* token,
                         size_t size) noexcept {
  auto close_kept = [&made] {
    if (made.fd >= 0) close_keeping_errno(made.fd);
    made.fd = -1;
  };
  beside_name aside;
  const char* at = native_path;
  if (name_beside(native_path, aside)) {
    if (sys.rename(native_path, aside.text) != 0) {
      if (errno != ENOENT) return lock_release::failed;
      close_kept();
      return lock_release::missing;
    }
    at = aside.text;
    // A node whose create that truncates found the lock by its name just
    // before the move waits for the file to be free and truncates it the
    // moment the move is done: a change of the file's attributes (none
    // here, the owner left as it is) takes its turn after that truncation,
    // so that the check below sees it.
    if (!made.remote) (void)sys.fchown(made.fd, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
  }
  const ours_now now = same_as_made(made, at, token, size);
  if (now != ours_now::yes) {
    if (at != native_path && now != ours_now::missing) {
      // Another program's lock, or one that could not be looked at: back
      // where it was (a lock made meanwhile under the name keeps it).
      const int err = errno;
      (void)sys.link(at, native_path);
      sys.unlink(at);
      errno = err;
    }
    if (now == ours_now::failed) return lock_release::failed;
    close_kept();
    return now == ours_now::another   ? lock_release::changed
           : now == ours_now::emptied ? lock_release::emptied
                                      : lock_release::missing;
  }
  if (made.remote && !made.fuse) close_kept();
  // A delete the system refuses is tried once more; a lock that still
  // cannot be deleted goes back under its name, where other nodes take it
  // over in time (a failed write of this run).
  lock_release r = lock_release::removed;
  if (sys.unlink(at) != 0 && sys.unlink(at) != 0) {
    r = errno == ENOENT ? lock_release::missing : lock_release::failed;
    if (r == lock_release::failed && at != native_path) {
      const int err = errno;
      (void)sys.rename(at, native_path);
      errno = err;
    }
  } else if (made.fd >= 0) {
    // A node that found the lock by its name before the move may still
    // have truncated it after the check: the file's size tells, through
    // the descriptor. The node holds the lock in its eyes, and the delete
    // has freed its name: reported, for a change may be lost.
    struct stat after;
    if (sys.fstat(made.fd, &after) == 0 && static_cast<size_t>(after.st_size) != size)
      r = lock_release::emptied;
  }
  close_kept();
  return r;
}

}  // namespace

lock_release release_lock_file(made_lock& made, const char* native_path, const char* token,
                               size_t size) noexcept {
  if (made.fd < 0) return lock_release::missing;
  if (native_path == nullptr || native_path[0] == '\0') {
    sys.close(made.fd);
    made.fd = -1;
    return lock_release::missing;
  }
  lock_release r = try_release(made, native_path, token, size);
  if (r == lock_release::failed && made.fd >= 0) r = try_release(made, native_path, token, size);
  if (made.fd >= 0) {
    close_keeping_errno(made.fd);
    made.fd = -1;
  }
  return r;
}

}  // namespace pf
