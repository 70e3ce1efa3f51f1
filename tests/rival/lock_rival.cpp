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
// usage: lock_rival LORD_DIR/ OR_DIR/ SEED RESULT_FILE
#include <errno.h>
#include <fcntl.h>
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

// Takes the lock for data file `path`; false when a stop came while waiting.
bool lock(const std::string& path) {
  std::string lk = path;
  lk.back() = 'X';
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

void unlock(const std::string& path) {
  std::string lk = path;
  lk.back() = 'X';
  unlink(lk.c_str());
}

int64_t records_in(const std::string& path, int64_t size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size) / size;
}

// Adds 1 to the little-endian integer of `width` bytes at `offset` of record
// `rec` (record size `size`), under the file's lock. True when written.
bool increment(const std::string& path, int64_t size, int64_t rec, int offset, int width) {
  if (!lock(path)) return false;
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
  unlock(path);
  if (!ok) ++errors;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: lock_rival LORD_DIR/ OR_DIR/ SEED RESULT_FILE\n");
    return 2;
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
  while (!stop_requested) {
    const int what = static_cast<int>(rng() % 3);
    if (what == 0 && players > 0) {
      const int64_t r = static_cast<int64_t>(rng() % players);
      if (increment(player, 236, r, 113, 4)) log.push_back({"player", r, now_s()});
    } else if (what == 1 && accts > 0) {
      const int64_t r = static_cast<int64_t>(rng() % accts);
      if (increment(accounts, 123, r, 95, 4)) log.push_back({"account", r, now_s()});
    } else if (what == 2) {
      if (increment(total, 2, 0, 0, 2)) log.push_back({"orphan", 0, now_s()});
    }
    sleep_us(20000 + static_cast<long>(rng() % 40000));
  }

  FILE* out = std::fopen(argv[4], "w");
  if (!out) return 1;
  for (const done& d : log)
    std::fprintf(out, "%s %lld %.6f\n", d.kind, static_cast<long long>(d.record), d.at);
  std::fprintf(out, "takeovers %d\nerrors %d\n", takeovers, errors);
  return std::fclose(out) == 0 ? 0 : 1;
}
