// A rival writer for the lock tests: a stand-in for the other programs of
// the BBS (the game, the door program) that change the shared files while
// the nightly program runs. It follows the lock convention the way such a
// program does, written here on its own (plain system calls, no code of
// the programs under test):
//
//   lock file = data file name with its last character replaced by 'X';
//   take it by exclusive create (an empty file), wait while it exists,
//   create it afresh (take it over) after 3 s of waiting, delete it when done.
//
// Until SIGTERM it picks at random one of three increments and makes it
// under the file's lock, then pauses a few milliseconds:
//   - the `bank` field of a random record of PLAYER.DAT (lord_dir),
//   - the `gold` field of a random record of VELMAR.USR (or_dir),
//   - the orphanage total in ORPHAN.DAT (or_dir).
// A SIGTERM is acted on between increments only. At the end it writes what
// it did to the result file: a line per increment, "player <record> <t>",
// "account <record> <t>" or "orphan 0 <t>", where t is the CLOCK_MONOTONIC
// time in seconds at which the increment was written; then "takeovers <n>"
// (locks it took over after waiting 3 s) and "errors <n>" (increments it
// could not make: a missing or short file).
//
// Options after the four arguments:
//   --hold MS    keeps each lock MS milliseconds after its increment
//   --gap MS     pauses MS milliseconds between increments (default: a
//                random 20 to 60)
//   --only KIND  makes only increments of one kind (player, account, orphan)
//   --lower      spells its lock files in lower case ("player.dax"), as a
//                program of a case-sensitive system may: it waits while any
//                spelling of the lock is there, makes its own exclusively,
//                then looks again and, when another spelling appeared
//                meanwhile, deletes its own and tries again after a short
//                random pause
//   --first-hold-until PATH
//                first takes the PLAYER.DAT lock, creates RESULT_FILE.ready,
//                and keeps the lock until PATH exists; then makes one player
//                increment under that hold and goes on as usual. A night
//                started after the ready file appeared is thus made to wait
//                for this rival (PATH is a file the night makes early).
//
// usage: lock_rival LORD_DIR/ OR_DIR/ SEED RESULT_FILE [options]
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stop_requested = 0;
void on_term(int) { stop_requested = 1; }

double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void sleep_us(long us) {
  timespec ts{us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !stop_requested) {
  }
}

int takeovers = 0;
int errors = 0;
bool lower = false;
long hold_us = 0;
std::mt19937 backoff_rng(12345);

std::string lock_path(const std::string& path) {
  std::string lk = path;
  lk.back() = 'X';
  if (lower) {
    const size_t slash = lk.rfind('/');
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < lk.size(); ++i)
      if (lk[i] >= 'A' && lk[i] <= 'Z') lk[i] = static_cast<char>(lk[i] - 'A' + 'a');
  }
  return lk;
}

// Whether the folder of lk holds a spelling of its name other than lk's
// own (with others_only) or any spelling at all.
bool spelling_there(const std::string& lk, bool others_only) {
  const size_t slash = lk.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : lk.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? lk : lk.substr(slash + 1);
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
    if (others_only && name == e->d_name) continue;
    found = true;
    break;
  }
  closedir(d);
  return found;
}

// The lower-case program's lock: wait while any spelling is there, make
// ours, look again for another spelling.
bool lock_lower(const std::string& lk) {
  const double start = now_s();
  for (;;) {
    if (stop_requested) return false;
    if (spelling_there(lk, false)) {
      if (now_s() - start >= 3.0) {
        // Held too long: the lower-case program takes over only its own
        // spelling; another one it keeps waiting for.
        if (!spelling_there(lk, true)) {
          unlink(lk.c_str());
          ++takeovers;
        }
      }
      sleep_us(2000);
      continue;
    }
    const int fd = open(lk.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      ++errors;
      return false;
    }
    close(fd);
    if (!spelling_there(lk, true)) return true;
    unlink(lk.c_str());
    sleep_us(1000 + static_cast<long>(backoff_rng() % 10000));
  }
}

// Takes the lock for data file `path`; false when a stop came while waiting.
bool lock(const std::string& path) {
  const std::string lk = lock_path(path);
  if (lower) return lock_lower(lk);
  const double start = now_s();
  for (;;) {
    int fd = open(lk.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (errno != EEXIST) {
      ++errors;
      return false;
    }
    if (stop_requested) return false;
    if (now_s() - start >= 3.0) {
      fd = open(lk.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0) {
        ++errors;
        return false;
      }
      close(fd);
      ++takeovers;
      return true;
    }
    sleep_us(2000);
  }
}

void unlock(const std::string& path) { unlink(lock_path(path).c_str()); }

int64_t records_in(const std::string& path, int64_t size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size) / size;
}

// Adds 1 to the little-endian integer of `width` bytes at `offset` of record
// `rec` (record size `size`), under the file's lock. True when written.
bool increment(const std::string& path, int64_t size, int64_t rec, int offset, int width,
               bool locked = false) {
  if (!locked && !lock(path)) return false;
  bool ok = false;
  const int fd = open(path.c_str(), O_RDWR);
  if (fd >= 0) {
    unsigned char b[8] = {};
    const off_t at = static_cast<off_t>(rec * size + offset);
    if (pread(fd, b, width, at) == width) {
      uint64_t v = 0;
      for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
      ++v;
      for (int i = 0; i < width; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
      ok = pwrite(fd, b, width, at) == width;
    }
    close(fd);
  }
  if (hold_us > 0) sleep_us(hold_us);
  unlock(path);
  if (!ok) ++errors;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: lock_rival LORD_DIR/ OR_DIR/ SEED RESULT_FILE [options]\n");
    return 2;
  }
  long gap_us = -1;
  int only = -1;
  std::string first_hold_until;
  for (int i = 5; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--hold" && has_value) {
      hold_us = std::stol(argv[++i]) * 1000;
    } else if (a == "--gap" && has_value) {
      gap_us = std::stol(argv[++i]) * 1000;
    } else if (a == "--only" && has_value) {
      const std::string k = argv[++i];
      only = k == "player" ? 0 : k == "account" ? 1 : k == "orphan" ? 2 : -2;
      if (only == -2) return 2;
    } else if (a == "--lower") {
      lower = true;
    } else if (a == "--first-hold-until" && has_value) {
      first_hold_until = argv[++i];
    } else {
      std::fprintf(stderr, "lock_rival: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  struct sigaction sa{};
  sa.sa_handler = on_term;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);

  const std::string player = std::string(argv[1]) + "PLAYER.DAT";
  const std::string accounts = std::string(argv[2]) + "VELMAR.USR";
  const std::string total = std::string(argv[2]) + "ORPHAN.DAT";
  std::mt19937 rng(static_cast<uint32_t>(std::stoul(argv[3])));
  const int64_t players = records_in(player, 236);
  const int64_t accts = records_in(accounts, 123);

  struct done {
    const char* kind;
    int64_t record;
    double at;
  };
  std::vector<done> log;
  if (!first_hold_until.empty() && players > 0 && lock(player)) {
    const std::string ready = std::string(argv[4]) + ".ready";
    const int fd = open(ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd >= 0) close(fd);
    struct stat st;
    while (stat(first_hold_until.c_str(), &st) != 0 && !stop_requested) sleep_us(1000);
    const int64_t r = static_cast<int64_t>(rng() % players);
    if (increment(player, 236, r, 113, 4, true)) log.push_back({"player", r, now_s()});
  }
  while (!stop_requested) {
    const int what = only >= 0 ? only : static_cast<int>(rng() % 3);
    if (what == 0 && players > 0) {
      const int64_t r = static_cast<int64_t>(rng() % players);
      if (increment(player, 236, r, 113, 4)) log.push_back({"player", r, now_s()});
    } else if (what == 1 && accts > 0) {
      const int64_t r = static_cast<int64_t>(rng() % accts);
      if (increment(accounts, 123, r, 95, 4)) log.push_back({"account", r, now_s()});
    } else if (what == 2) {
      if (increment(total, 2, 0, 0, 2)) log.push_back({"orphan", 0, now_s()});
    }
    sleep_us(gap_us >= 0 ? gap_us : 20000 + static_cast<long>(rng() % 40000));
  }

  FILE* out = std::fopen(argv[4], "w");
  if (!out) return 1;
  for (const done& d : log)
    std::fprintf(out, "%s %lld %.6f\n", d.kind, static_cast<long long>(d.record), d.at);
  std::fprintf(out, "takeovers %d\nerrors %d\n", takeovers, errors);
  return std::fclose(out) == 0 ? 0 : 1;
}
