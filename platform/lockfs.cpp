#include "platform/lockfs.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// The part of every token that stays the same for the whole run, and the
// random number the run started from: both made once, at the first token,
// so that a lock costs no system calls beyond its file's own.
struct token_base {
  pid_t pid = 0;
  uint64_t seed = 0;
  uint64_t count = 0;
};
token_base base;

// Fatal signals that arrived inside a critical section wait here.
volatile sig_atomic_t section_depth = 0;
volatile sig_atomic_t deferred_signal = 0;

}  // namespace

bool unlink_native(const char* native_path) noexcept {
  if (native_path == nullptr || native_path[0] == '\0') return false;
  return sys.unlink(native_path) == 0;
}

lock_token make_lock_token() {
  lock_token t;
  if (base.pid == 0) {
    base.pid = ::getpid();
    base.seed = random_u64();
    base.count = 0;
    // A forked child is another process: it draws its own pid and seed.
    static const bool hooked = ::pthread_atfork(nullptr, nullptr, [] { base.pid = 0; }) == 0;
    (void)hooked;
  }
  const char* name = program_invocation_short_name;
  if (name == nullptr || name[0] == '\0') name = "?";
  // Each token of the run is the seed plus a count: distinct within the
  // run, and as unguessable to another process as the seed itself.
  const uint64_t n = base.seed + 0x9E3779B97F4A7C15ull * ++base.count;
  const int len = std::snprintf(t.text, sizeof t.text, "%.15s %ld %016llx", name,
                                static_cast<long>(base.pid), static_cast<unsigned long long>(n));
  t.size = len < 0 ? 0 : std::min(static_cast<size_t>(len), sizeof t.text - 1);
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
    if (sys.stat(native_path, &st) != 0) return errno == ENOENT ? lock_create::gone : lock_create::refused;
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
  // One read: a token is shorter than the buffer, so a file that fills it
  // is not ours, and a read of a regular file that stops short has reached
  // its end.
  char buf[lock_token::capacity + 1];
  ssize_t r;
  do {
    r = sys.read(fd, buf, sizeof buf);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    const int err = errno;
    sys.close(fd);
    errno = err;
    return lock_release::failed;
  }
  const size_t got = static_cast<size_t>(r);
  sys.close(fd);
  if (got != size || (size > 0 && std::memcmp(buf, token, size) != 0))
    return got == 0 ? lock_release::emptied : lock_release::changed;
  if (sys.unlink(native_path) == 0) return lock_release::removed;
  return errno == ENOENT ? lock_release::missing : lock_release::failed;
}

// The critical section is a depth count the signal handler reads (see
// defer_fatal_signal): entering and leaving it costs no system call. The
// signal fences keep the compiler from moving the section's stores (the
// table of held locks) across the count's changes; the handler runs on
// this thread, so nothing more is needed.
fatal_signals_held::fatal_signals_held() noexcept {
  section_depth = section_depth + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

fatal_signals_held::~fatal_signals_held() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  section_depth = section_depth - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (section_depth == 0 && deferred_signal != 0) {
    const int sig = deferred_signal;
    deferred_signal = 0;
    // Delivered now, to the handler that was kept waiting.
    ::raise(sig);
  }
}

bool fatal_signal_deferred() noexcept { return deferred_signal != 0; }

bool defer_fatal_signal(int sig) noexcept {
  if (section_depth == 0) return false;
  if (deferred_signal == 0) deferred_signal = sig;
  return true;
}

}  // namespace pf
