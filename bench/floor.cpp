// floor WORLD: the file operations alone that one night on WORLD (a world
// written by mkworld: WORLD/lord, WORLD/orphan) must make, with exact
// names, no screen and no other work. The benchmark sets a night's time
// beside this floor.
//
// It makes what the per-access lock protocol and the programs' own safety
// rules make, nothing more: every lock is a file with its token already in
// it when it gets the lock's name (a file without a name in the lock's
// folder, written, then linked to the name, which fails when the name is
// taken), kept open until its release; a release renames the lock aside,
// checks through the kept descriptor that the file taken is the one made
// and deletes it (a lock another node took over is never deleted); a line
// appended to a file that is there reads the file's last byte first (a
// final Ctrl-Z is written over); a file about to be made (a mail file, a
// log) is created exclusively. What is done, in the night's order, each file opened, used
// and closed within its step and every access to a shared data file
// bracketed by its lock:
//   day gate      ORPHAN.CFG written in the add-on's and LORD's folders
//   census        PLAYER.DAT read once in large blocks; one log line
//   examination   PLAYER.DAT read once in large blocks under its lock;
//                 for each unfit player the account record read under its
//                 lock (and, for a bribe, written back; one log line), else
//                 one queue record written under one hold of the queue's
//                 lock and one mail append
//   transfer      the total read; the queue read in one block under its
//                 lock; for each queue record one locked read-modify-write
//                 of the player record and one of the total, one log line;
//                 once the total is full (32,767), it is read and not
//                 written, and the children it cannot take are given back
//                 in one more locked read-modify-write of the player
//                 record, with a log line for that
//   clean-up      the queue deleted; the closing log line
// The account file is read once in large blocks to know each player's
// record: the same one-pass read the night's account lookup makes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t player_size = 236, acct_size = 123, tk_size = 6;
constexpr size_t block = 236 * 277;  // about 64 KiB of player records

int16_t i16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

const std::string token = "floor " + std::to_string(::getpid()) + " 0123456789abcdef 0123456789abcdef:4026531836";

// "<lock>.<16 hex digits>": the name a lock is renamed aside to at its
// release (and, on a FUSE or network mount, the unique file its token is
// written into first), drawn from a count as the night draws it from its
// seed: no system call.
std::string beside(const std::string& l) {
  static uint64_t count = static_cast<uint64_t>(::getpid()) << 32;
  uint64_t n = 0x9E3779B97F4A7C15ull * ++count;
  n ^= n >> 29;
  n *= 0xBF58476D1CE4E5B9ull;
  n ^= n >> 32;
  std::string out = l + '.';
  for (int i = 0; i < 16; ++i) out += "0123456789abcdef"[(n >> (60 - 4 * i)) & 0xF];
  return out;
}

// Whether the folder is on a file system of this machine's kernel (where
// a lock is a file without a name, written, then linked to the lock's
// name) or on a FUSE or network mount (where the token goes into a
// uniquely named file that is linked to the lock's name), asked of the
// system once per folder, as the night asks it.
struct folder_kind {
  std::string dir;
  bool local, fuse;
};
folder_kind kind_of(const std::string& dir) {
  static std::vector<folder_kind> known;
  for (const folder_kind& k : known)
    if (k.dir == dir) return k;
  struct statfs fs {};
  const uint32_t type = ::statfs(dir.c_str(), &fs) == 0 ? static_cast<uint32_t>(fs.f_type) : 0;
  bool local = false;
  for (uint32_t t : {0xEF53u, 0x58465342u, 0x9123683Eu, 0x01021994u, 0x858458F6u, 0xF2F52010u,
                     0x794C7630u})
    local |= type == t;
  known.push_back({dir, local, type == 0x65735546u});
  return known.back();
}

// A lock this program made: its name, the descriptor kept from its make
// to its release, and where it lies.
struct held {
  std::string name;
  int fd = -1;
  bool local = true, fuse = false;
};

// Makes the lock of a data file (its name's last letter an X) with the
// token in it from the moment it has its name: on a local file system a
// file without a name in the lock's folder (O_TMPFILE), the token written,
// then linked through /proc/self/fd to the lock's name; elsewhere the
// token written into "<lock>.<16 hex>", linked to the lock's name and the
// unique name removed. The descriptor stays open for the release.
held lock(const std::string& data) {
  held h;
  h.name = data;
  h.name.back() = 'X';
  const std::string dir = h.name.substr(0, h.name.rfind('/') + 1);
  const folder_kind k = kind_of(dir);
  h.local = k.local;
  h.fuse = k.fuse;
  if (h.local) {
    h.fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (h.fd < 0) {
      perror(dir.c_str());
      return h;
    }
    if (::write(h.fd, token.data(), token.size()) < 0) perror(h.name.c_str());
    char from[48];
    std::snprintf(from, sizeof from, "/proc/self/fd/%d", h.fd);
    if (::linkat(AT_FDCWD, from, AT_FDCWD, h.name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      perror(h.name.c_str());
      ::close(h.fd);
      h.fd = -1;
    }
    return h;
  }
  const std::string unique = beside(h.name);
  h.fd = ::open(unique.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (h.fd < 0) {
    perror(unique.c_str());
    return h;
  }
  if (::write(h.fd, token.data(), token.size()) < 0) perror(unique.c_str());
  if (!h.fuse) ::fsync(h.fd);
  const bool made = ::link(unique.c_str(), h.name.c_str()) == 0;
  ::unlink(unique.c_str());
  if (!made) {
    perror(h.name.c_str());
    ::close(h.fd);
    h.fd = -1;
  }
  return h;
}

// Releases a lock as the night does: renamed aside to "<lock>.<16 hex>",
// then (on a local file system) an fchown that changes nothing, which
// takes its turn after any truncation by a node that found the lock just
// before the move; the kept descriptor and the aside name compared (the
// same inode and size: ours; on a FUSE or network mount both asked of the
// server, compared by size and times, and the token read back through the
// descriptor); the aside name deleted, and the descriptor's size looked
// at once more after the delete.
void unlock(held& h) {
  if (h.fd < 0) return;
  const std::string aside = beside(h.name);
  if (::rename(h.name.c_str(), aside.c_str()) != 0) {
    perror(h.name.c_str());
    ::close(h.fd);
    h.fd = -1;
    return;
  }
  bool ours = false;
  struct stat mine {}, named {};
  if (h.local) {
    (void)::fchown(h.fd, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
    ours = ::fstat(h.fd, &mine) == 0 && ::lstat(aside.c_str(), &named) == 0 &&
           mine.st_ino == named.st_ino && mine.st_size == named.st_size &&
           static_cast<size_t>(mine.st_size) == token.size();
  } else {
    struct statx a {}, b {};
    ours = ::statx(h.fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &a) == 0 &&
           ::statx(AT_FDCWD, aside.c_str(), AT_STATX_FORCE_SYNC | AT_SYMLINK_NOFOLLOW,
                   STATX_BASIC_STATS, &b) == 0 &&
           a.stx_size == b.stx_size && a.stx_mtime.tv_sec == b.stx_mtime.tv_sec &&
           a.stx_mtime.tv_nsec == b.stx_mtime.tv_nsec;
    char got[160];
    ours = ours && ::pread(h.fd, got, sizeof got, 0) == static_cast<ssize_t>(token.size()) &&
           std::memcmp(got, token.data(), token.size()) == 0;
    if (ours && !h.fuse) {
      ::close(h.fd);
      h.fd = -1;
    }
  }
  if (!ours) {
    std::fprintf(stderr, "%s: not the lock made here\n", h.name.c_str());
  } else if (::unlink(aside.c_str()) != 0) {
    perror(aside.c_str());
  } else if (h.fd >= 0 && ::fstat(h.fd, &mine) != 0) {
    perror(h.name.c_str());
  }
  if (h.fd >= 0) ::close(h.fd);
  h.fd = -1;
}

// Appends text: a file that is there has its last byte read first (a final
// Ctrl-Z is written over); a missing one is created exclusively.
void append(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (::pwrite(fd, text.data(), text.size(), 0) < 0) perror(path.c_str());
    ::close(fd);
    return;
  }
  struct stat st;
  char last = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
      last == 0x1A) {
    std::fputs("Ctrl-Z at the end of a log: not in the benchmark's worlds\n", stderr);
  }
  if (::write(fd, text.data(), text.size()) < 0) perror(path.c_str());
  ::close(fd);
}

// A mail file of a player who has none is made exclusively.
void mail_to(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    append(path, text);
    return;
  }
  if (::pwrite(fd, text.data(), text.size(), 0) < 0) perror(path.c_str());
  ::close(fd);
}

void write_at(const std::string& path, int flags, const void* p, size_t n, off_t off) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (::pwrite(fd, p, n, off) < 0) perror(path.c_str());
  ::close(fd);
}

// Calls each(record bytes, index) for every whole record of a file read in
// large blocks.
template <typename F>
void scan(const std::string& path, size_t rec, F each) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<uint8_t> buf(block / player_size * rec);
  size_t idx = 0;
  for (off_t off = 0;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), off);
    if (n <= 0) break;
    for (size_t i = 0; i + rec <= static_cast<size_t>(n); i += rec) each(buf.data() + i, idx++);
    off += n;
  }
  ::close(fd);
}

// The whole file in one read.
std::vector<uint8_t> read_all(const std::string& path) {
  std::vector<uint8_t> out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    out.resize(static_cast<size_t>(st.st_size));
    const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  ::close(fd);
  return out;
}

const char mail[] =
    "`2  A message from `6Velmar`2, the Orphanage Manager\r\n"
    "`0-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\r\n"
    "`2    You are not fit to raise `0NN`2 children by yourself.  NN of\r\n"
    "`2you're children have been placed in the Orphange were they may\r\n"
    "`2be adopted by parents who are more fit to raise children.\r\n"
    "`2They will be better off with these parents.\r\n"
    "`2\r\n"
    "`%                                    Velmar\r\n"
    "`6                                    Orphanage Manager\r\n"
    "`.\r\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: floor WORLD\n", stderr);
    return 2;
  }
  const std::string root = std::string(argv[1]) + "/";
  const std::string lord = root + "lord/", orph = root + "orphan/";
  const std::string pdat = lord + "PLAYER.DAT", usr = orph + "VELMAR.USR",
                    queue = orph + "TAKE_KID.DAT", total = orph + "ORPHAN.DAT",
                    logf = orph + "ORPHAN.LOG";
  const std::string line = "12/22/26 : Took 3 kids from Player 12345\r\n";

  // Day gate.
  uint8_t cfg[357] = {};
  write_at(orph + "ORPHAN.CFG", O_WRONLY | O_CREAT, cfg, sizeof cfg, 0);
  write_at(lord + "ORPHAN.CFG", O_WRONLY | O_CREAT, cfg, sizeof cfg, 0);

  // Census.
  long kids = 0;
  held census = lock(pdat);
  scan(pdat, player_size, [&](const uint8_t* r, size_t) { kids += i16(r + 210); });
  unlock(census);
  append(logf, line);

  // Examination: which player is unfit is worked out from the bytes read.
  std::vector<int32_t> acct_of(65536, -1);
  bool acct_read = false;
  std::vector<int16_t> queued;
  held examination = lock(pdat);
  scan(pdat, player_size, [&](const uint8_t* r, size_t n) {
    if (r[22] == 'X' || i16(r + 208) != -1) return;
    const int32_t k = i16(r + 210), level = i16(r + 127);
    if (k <= 0 || 2 * level >= k) return;
    held account = lock(usr);
    if (!acct_read) {
      // First lookup: the one block read of the account file.
      acct_read = true;
      scan(usr, acct_size, [&](const uint8_t* a, size_t i) {
        int32_t& slot = acct_of[static_cast<uint16_t>(i16(a + 81))];
        if (slot < 0) slot = static_cast<int32_t>(i);
      });
    }
    bool bribed = false;
    const int32_t rec = acct_of[static_cast<uint16_t>(n)];
    if (rec >= 0) {
      int fd = ::open(usr.c_str(), O_RDWR | O_CLOEXEC);
      uint8_t a[acct_size];
      if (fd >= 0 && ::pread(fd, a, sizeof a, static_cast<off_t>(rec) * acct_size) == sizeof a) {
        if (u32(a + 95) >= 5000) {
          bribed = ::pwrite(fd, a, sizeof a, static_cast<off_t>(rec) * acct_size) == sizeof a;
        }
      }
      if (fd >= 0) ::close(fd);
    }
    unlock(account);
    if (bribed) {
      append(logf, line);
      return;
    }
    held queued_one = lock(queue);
    uint8_t tk[tk_size] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 3, 0, 0, 0};
    write_at(queue, O_WRONLY | O_CREAT, tk, sizeof tk, static_cast<off_t>(queued.size()) * tk_size);
    unlock(queued_one);
    queued.push_back(static_cast<int16_t>(n));
    mail_to(lord + "MAIL" + std::to_string(n) + ".DAT", mail);
  });
  unlock(examination);

  // Transfer.
  held total_read = lock(total);
  uint8_t t[2] = {};
  {
    int fd = ::open(total.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (::pread(fd, t, 2, 0) < 0) perror("total");
      ::close(fd);
    }
  }
  unlock(total_read);
  held queue_read = lock(queue);
  const std::vector<uint8_t> records = read_all(queue);
  for (size_t at = 0; at + tk_size <= records.size(); at += tk_size) {
    const int16_t who = i16(records.data() + at);
    held lowered = lock(pdat);
    int fd = ::open(pdat.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      uint8_t r[player_size];
      const off_t off = static_cast<off_t>(who) * player_size;
      if (::pread(fd, r, sizeof r, off) == sizeof r) {
        r[210] = static_cast<uint8_t>(r[210] - 3);
        if (::pwrite(fd, r, sizeof r, off) < 0) perror("player");
      }
      ::close(fd);
    }
    unlock(lowered);
    // The total holds at most 32,767 children: what it cannot take goes
    // back to the player, under one more hold of the player file's lock,
    // and a log line says so.
    int took = 0;
    held raised = lock(total);
    fd = ::open(total.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      if (::pread(fd, t, 2, 0) == 2) {
        const int now = i16(t);
        took = now >= 32767 ? 0 : (32767 - now < 3 ? 32767 - now : 3);
        t[0] = static_cast<uint8_t>((now + took) & 0xFF);
        t[1] = static_cast<uint8_t>(((now + took) >> 8) & 0xFF);
        // A full total is left as it is: nothing changes in it.
        if (took > 0 && ::pwrite(fd, t, 2, 0) < 0) perror("total");
      }
      ::close(fd);
    }
    unlock(raised);
    if (took > 0) append(logf, line);
    if (took < 3) {
      held given_back = lock(pdat);
      fd = ::open(pdat.c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        uint8_t r[player_size];
        const off_t off = static_cast<off_t>(who) * player_size;
        if (::pread(fd, r, sizeof r, off) == sizeof r) {
          r[210] = static_cast<uint8_t>(r[210] + 3 - took);
          if (::pwrite(fd, r, sizeof r, off) < 0) perror("player");
        }
        ::close(fd);
      }
      unlock(given_back);
      append(logf, line);
    }
  }
  unlock(queue_read);

  // Clean-up.
  ::unlink(queue.c_str());
  append(logf, line);
  std::printf("%ld\n", kids + static_cast<long>(queued.size()));
  return 0;
}
