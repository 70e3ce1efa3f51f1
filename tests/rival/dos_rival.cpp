// A rival writer that follows the lock rule of a DOS door program exactly,
// for the tests that run a night beside such a node. Written here on its
// own (plain system calls, no code of the programs under test). For an
// access to data file P, with lock L = P with its last character replaced
// by 'X':
//
//   look for L; while it is there, wait 1 s and look again, three times
//   at most; then create L with truncate (an empty file) whatever the last
//   look found; read P, change it, write it back; delete L by name.
//
// Such a node never asks who holds a lock: after three seconds of finding
// it there it takes it anyway, and a lock another program makes between
// its last look and its create is cut to nothing and used as its own.
//
// So that the test can tell the runs where it broke a lock from the runs
// where it did not, the create is made as an exclusive create first and,
// when L is there, as the create with truncate at once: L ends as the DOS
// create leaves it (made, or cut to nothing), and the access counts as one
// that found the lock there ("broke"; also when L went away between the
// two creates, so that a count of 0 is certain).
//
// Until SIGTERM it makes, at random, one of three changes under its lock,
// with a pause between them:
//   kids    adds 1 to the kids field (16 bits at 210) of a random record
//           of PLAYER.DAT (236-byte records, lord_dir)
//   gold    adds 1 to the gold field (32 bits at 95) of a random record of
//           VELMAR.USR (123-byte records, or_dir)
//   orphan  adds 1 to the total in ORPHAN.DAT (16 bits at 0, or_dir)
// A SIGTERM is acted on between changes, or in a wait for a lock (that
// change is then not made). RESULT_FILE.ready is made once it has begun.
// At the end the result file gets a line per change written ("kids <rec>",
// "gold <rec>", "orphan 0") and one per create that found the lock there
// ("found kids", "found gold", "found orphan"), then "broke <n>" (all such
// creates), "waited_out <n>" (of those, the ones made after the three
// waits) and "errors <n>" (changes it could not make: a missing or short
// file). Meanwhile, after each change whose first look found the lock
// there, a line with the number of its waits (1 to 3) is appended to
// RESULT_FILE.busy, so that a test can tell how often it has met a lock
// while the node is still at work.
//
// usage: dos_rival LORD_DIR/ OR_DIR/ SEED RESULT_FILE [options]
//   --gap MS     pauses MS milliseconds between changes (default 1)
//   --only KIND  makes only changes of one kind (kids, gold, orphan)
//   --slow US    pauses US microseconds between its last look and its
//                create, and between its read and its write, as a program
//                under a DOS emulator takes between two of its system
//                calls (default 0)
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

// Sleeps; false when a stop came meanwhile.
bool sleep_us(long us) {
  timespec ts{us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    if (stop_requested) return false;
  return !stop_requested;
}

int broke = 0;
int waited_out = 0;
int errors = 0;
long slow_us = 0;
int last_waits = 0;      // the waits of the latest take of a lock
std::string busy_file;  // RESULT_FILE.busy
std::vector<const char*> found;  // the kind of change of each lock found there

std::string lock_of(const std::string& path) {
  std::string lk = path;
  lk.back() = 'X';
  return lk;
}

bool there(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The DOS rule's take of the lock of `path` (for a change of `kind`);
// false when a stop came while it waited (nothing made then) or the lock
// cannot be made.
bool lock(const std::string& path, const char* kind) {
  const std::string lk = lock_of(path);
  int waits = 0;
  last_waits = 0;
  while (there(lk) && waits < 3) {
    if (!sleep_us(1000000)) return false;
    last_waits = ++waits;
  }
  if (slow_us > 0) sleep_us(slow_us);
  int fd = open(lk.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0 && errno == EEXIST) {
    fd = open(lk.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ++broke;
    found.push_back(kind);
    if (waits == 3) ++waited_out;
  }
  if (fd < 0) {
    ++errors;
    return false;
  }
  close(fd);
  return true;
}

void unlock(const std::string& path) { unlink(lock_of(path).c_str()); }

int64_t records_in(const std::string& path, int64_t size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size) / size;
}

// Adds 1 to the little-endian integer of `width` bytes at `offset` of record
// `rec` (record size `size`) of `path`, under its lock. True when written.
bool increment(const std::string& path, const char* kind, int64_t size, int64_t rec, int offset,
               int width) {
  if (!lock(path, kind)) return false;
  bool ok = false;
  const int fd = open(path.c_str(), O_RDWR);
  if (fd >= 0) {
    unsigned char b[8] = {};
    const off_t at = static_cast<off_t>(rec * size + offset);
    if (pread(fd, b, width, at) == width) {
      uint64_t v = 0;
      for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
      ++v;
      if (slow_us > 0) sleep_us(slow_us);
      for (int i = 0; i < width; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
      ok = pwrite(fd, b, width, at) == width;
    }
    close(fd);
  }
  unlock(path);
  if (!ok) ++errors;
  if (last_waits > 0) {
    const int fd = open(busy_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd >= 0) {
      const char line[2] = {static_cast<char>('0' + last_waits), '\n'};
      if (write(fd, line, 2) != 2) ++errors;
      close(fd);
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: dos_rival LORD_DIR/ OR_DIR/ SEED RESULT_FILE [--gap MS] [--only KIND] [--slow US]\n");
    return 2;
  }
  long gap_us = 1000;
  int only = -1;
  for (int i = 5; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--gap" && i + 1 < argc) {
      gap_us = std::stol(argv[++i]) * 1000;
    } else if (a == "--only" && i + 1 < argc) {
      const std::string k = argv[++i];
      only = k == "kids" ? 0 : k == "gold" ? 1 : k == "orphan" ? 2 : -2;
      if (only == -2) return 2;
    } else if (a == "--slow" && i + 1 < argc) {
      slow_us = std::stol(argv[++i]);
    } else {
      std::fprintf(stderr, "dos_rival: unknown option %s\n", a.c_str());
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
  };
  std::vector<done> log;
  busy_file = std::string(argv[4]) + ".busy";
  const std::string ready = std::string(argv[4]) + ".ready";
  const int rfd = open(ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (rfd >= 0) close(rfd);
  while (!stop_requested) {
    const int what = only >= 0 ? only : static_cast<int>(rng() % 3);
    if (what == 0 && players > 0) {
      const int64_t r = static_cast<int64_t>(rng() % players);
      if (increment(player, "kids", 236, r, 210, 2)) log.push_back({"kids", r});
    } else if (what == 1 && accts > 0) {
      const int64_t r = static_cast<int64_t>(rng() % accts);
      if (increment(accounts, "gold", 123, r, 95, 4)) log.push_back({"gold", r});
    } else if (what == 2) {
      if (increment(total, "orphan", 2, 0, 0, 2)) log.push_back({"orphan", 0});
    }
    if (gap_us > 0) sleep_us(gap_us);
  }

  FILE* out = std::fopen(argv[4], "w");
  if (!out) return 1;
  for (const done& d : log) std::fprintf(out, "%s %lld\n", d.kind, static_cast<long long>(d.record));
  for (const char* k : found) std::fprintf(out, "found %s\n", k);
  std::fprintf(out, "broke %d\nwaited_out %d\nerrors %d\n", broke, waited_out, errors);
  return std::fclose(out) == 0 ? 0 : 1;
}
