#include "platform/lockfs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "platform/sysio.h"

namespace pf {

namespace {

int open_retrying(const char* path, int flags) noexcept {
  int fd;
  do {
    fd = sys.open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all n bytes; returns how many made it.
size_t write_all(int fd, const char* p, size_t n) noexcept {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = sys.write(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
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

}  // namespace

bool unlink_native(const char* native_path) noexcept {
  if (native_path == nullptr || native_path[0] == '\0') return false;
  return sys.unlink(native_path) == 0;
}

lock_token make_lock_token() {
  lock_token t;
  const char* name = program_invocation_short_name;
  if (name == nullptr || name[0] == '\0') name = "?";
  const int n = std::snprintf(t.text, sizeof t.text, "%.15s %ld %016llx", name,
                              static_cast<long>(::getpid()),
                              static_cast<unsigned long long>(random_u64()));
  t.size = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof t.text - 1);
  return t;
}

lock_create make_lock_file(const char* native_path, bool take_over, const lock_token& token,
                           size_t& written) noexcept {
  written = 0;
  if (native_path == nullptr || native_path[0] == '\0') return lock_create::refused;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (take_over ? O_TRUNC : O_EXCL);
  const int fd = open_retrying(native_path, flags);
  if (fd < 0) {
    if (errno != EEXIST) return lock_create::refused;
    // Only a regular file is a lock; a directory of that name never goes away.
    struct stat st;
    if (::stat(native_path, &st) != 0) return errno == ENOENT ? lock_create::gone : lock_create::refused;
    return S_ISREG(st.st_mode) ? lock_create::held : lock_create::refused;
  }
  written = write_all(fd, token.text, token.size);
  // A short write leaves a prefix of the token; only a whole one is kept as
  // ours, an empty file counts as ours otherwise (see release_lock_file).
  if (written != token.size && written != 0) {
    if (sys.ftruncate(fd, 0) == 0) written = 0;
  }
  sys.close(fd);
  return lock_create::made;
}

lock_release release_lock_file(const char* native_path, const char* token, size_t size) noexcept {
  if (native_path == nullptr || native_path[0] == '\0') return lock_release::missing;
  const int fd = open_retrying(native_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? lock_release::missing : lock_release::failed;
  char buf[lock_token::capacity + 1];
  size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t r = sys.read(fd, buf + got, sizeof buf - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  sys.close(fd);
  if (got != size || (size > 0 && std::memcmp(buf, token, size) != 0))
    return got == 0 ? lock_release::emptied : lock_release::changed;
  if (sys.unlink(native_path) == 0) return lock_release::removed;
  return errno == ENOENT ? lock_release::missing : lock_release::failed;
}

fatal_signals_held::fatal_signals_held() noexcept {
  sigset_t block;
  ::sigemptyset(&block);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&block, sig);
  ::sigprocmask(SIG_BLOCK, &block, &old_);
}

fatal_signals_held::~fatal_signals_held() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace pf
