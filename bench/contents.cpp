// contents WORLD [--list] [--today YYYY-MM-DD]: the end state of one night
// on WORLD (a world written by mkworld, whose ORPHAN.CFG names LORD's and
// the add-on's folders) reached with the fewest file operations it can be
// reached with: no locks, no queue, no look at a file's last byte, no
// screen. The benchmark sets a night's time beside this program's as the
// limit of any night, however it takes its locks.
//
// Every shared file is opened once, read once in one call and written once
// in one call (the span from the first byte that changes to the last one),
// and every new file is made by one exclusive create and filled by one
// write:
//   ORPHAN.CFG    the start folder's copy read (it names the folders) and
//                 written back with the day used up; LORD's and the
//                 add-on's copies written with the same record
//   PLAYER.DAT    read whole; the census counted from it; each unfit
//                 player's children lowered by those the orphanage took
//   VELMAR.USR    read whole at the first unfit player; each bribe charged
//   ORPHAN.DAT    the total read, raised (at most to 32,767: the children
//                 it cannot take stay with their player)
//   ORPHAN.LOG    made with its header and every line of the night
//   MAIL<n>.DAT   one for each player who lost children: the letter
// --list adds one listing of each folder used (the start folder, LORD's
// and the add-on's) before the work: what any case-blind lookup pays once,
// which a folder crowded with other files makes long. --today gives the
// date the log lines and the day carry (else today's, local time), so that
// a check can make it the night's.
//
// Prints the number of system calls it made for the work (its own calls;
// the C library's start-up is not counted).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t player_size = 236, acct_size = 123, cfg_size = 357;
// Record indices are player numbers (16 bits): the night judges records
// 0..32767, and the account lookup looks at no record past 32767.
constexpr size_t max_records = 32768;
constexpr int32_t total_max = 32767, bribe_cost = 5000;

// Offsets in a PLAYER.DAT record, a VELMAR.USR record and ORPHAN.CFG.
constexpr size_t p_lnames = 0, p_names = 1, p_lreal = 21, p_real = 22, p_level = 127,
                 p_married = 208, p_kids = 210;
constexpr size_t a_unum = 81, a_gold = 95;
constexpr size_t c_day = 0, c_firstrun = 2, c_lord_dir = 8, c_or_dir = 89, c_text = 81;

long calls = 0;  // system calls made for the work

int16_t get_i16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
void put_i16(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "contents: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// The calls, each counted.
int open_file(const std::string& path, int flags) {
  ++calls;
  return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666);
}
ssize_t read_at(int fd, void* buf, size_t n, off_t at) {
  ++calls;
  return ::pread(fd, buf, n, at);
}
void write_at(int fd, const void* buf, size_t n, off_t at, const std::string& what) {
  ++calls;
  if (::pwrite(fd, buf, n, at) != static_cast<ssize_t>(n)) fail(what);
}
void append(int fd, const std::string& text, const std::string& what) {
  ++calls;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail(what);
}
void close_file(int fd) {
  ++calls;
  ::close(fd);
}

// One listing of the folder: every name read, in large blocks, as a
// case-blind lookup reads them once.
void list_folder(const std::string& dir) {
  const int fd = open_file(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) fail(dir);
  const auto buf = std::make_unique_for_overwrite<char[]>(128 * 1024);
  size_t names = 0;
  for (;;) {
    ++calls;
    const long got = ::syscall(SYS_getdents64, fd, buf.get(), 128 * 1024);
    if (got < 0) fail(dir);
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf.get() + at);
      names += d->d_name[0] != '.';
      at += d->d_reclen;
    }
  }
  close_file(fd);
  if (names == 0) std::fprintf(stderr, "contents: %s is empty\n", dir.c_str());
}

// A file read whole in one call, into a buffer of `cap` bytes that is not
// cleared first (only what the read fills is touched); `got` gets its
// length.
std::unique_ptr<uint8_t[]> read_whole(int fd, size_t cap, size_t& got, const std::string& what) {
  auto buf = std::make_unique_for_overwrite<uint8_t[]>(cap);
  const ssize_t n = read_at(fd, buf.get(), cap, 0);
  if (n < 0) fail(what);
  got = static_cast<size_t>(n);
  return buf;
}

// Writes the bytes lo..hi of buf at the same place of the file, when any
// changed.
void write_span(int fd, const uint8_t* buf, size_t lo, size_t hi, const std::string& what) {
  if (lo < hi) write_at(fd, buf + lo, hi - lo, static_cast<off_t>(lo), what);
}

// A text field of ORPHAN.CFG: up to its NUL, at most 80 bytes.
std::string cfg_text(const uint8_t* at) {
  const auto* c = reinterpret_cast<const char*>(at);
  return std::string(c, strnlen(c, c_text - 1));
}

// A folder as ORPHAN.CFG names it, ending in '/'; an empty one is the
// start folder, and one that is not absolute is taken from it.
std::string folder(const std::string& named, const std::string& start) {
  if (named.empty()) return start;
  std::string f = named[0] == '/' ? named : start + named;
  if (f.back() != '/') f += '/';
  return f;
}

// The player's name as the log shows it: the first lnames characters,
// each control byte shown as '?'.
std::string shown_name(const uint8_t* rec) {
  const auto len = static_cast<int8_t>(rec[p_lnames]);
  std::string s(reinterpret_cast<const char*>(rec + p_names),
                len <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(len), 20));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

enum class record_class { human, npc, unused };

// The census's class: the real name's first three characters,
// blank-padded: "NPC" in any case, or exactly "X  ".
record_class class_of(const uint8_t* rec) {
  const auto len = static_cast<int8_t>(rec[p_lreal]);
  const size_t n = len <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(len), 50);
  char key[3] = {' ', ' ', ' '};
  for (size_t i = 0; i < 3 && i < n; ++i) key[i] = static_cast<char>(rec[p_real + i]);
  bool npc = true;
  for (size_t i = 0; i < 3; ++i) npc &= (key[i] & ~0x20) == "NPC"[i];
  if (npc) return record_class::npc;
  return std::memcmp(key, "X  ", 3) == 0 ? record_class::unused : record_class::human;
}

// The children the fitness rule takes from the player: none from an
// unused record, a married player or one whose level is half his
// children or more.
int32_t kids_to_take(const uint8_t* rec) {
  if (rec[p_real] == 'X' || get_i16(rec + p_married) != -1) return 0;
  const int32_t kids = get_i16(rec + p_kids), keep = 2 * static_cast<int32_t>(get_i16(rec + p_level));
  if (kids <= 0 || keep >= kids) return 0;
  return std::min(kids - keep, kids);
}

// Velmar's letter to a player who had `kids` children and lost `taken`.
std::string letter(int32_t kids, int32_t taken) {
  char counts[128];
  std::snprintf(counts, sizeof counts,
                "`2    You are not fit to raise `0%d`2 children by yourself.  %d of\r\n", kids, taken);
  return std::string("`2  A message from `6Velmar`2, the Orphanage Manager\r\n"
                     "`0-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\r\n") +
         counts +
         "`2you're children have been placed in the Orphange were they may\r\n"
         "`2be adopted by parents who are more fit to raise children.\r\n"
         "`2They will be better off with these parents.\r\n"
         "`2\r\n"
         "`%                                    Velmar\r\n"
         "`6                                    Orphanage Manager\r\n"
         "`.\r\n";
}

// A new file made exclusively and filled in one write; one that is there
// already (not in mkworld's worlds) gets the text appended.
void make_file(const std::string& path, const std::string& text, const std::string& appended) {
  int fd = open_file(path, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0 && errno == EEXIST) {
    fd = open_file(path, O_WRONLY | O_APPEND);
    if (fd < 0) fail(path);
    append(fd, appended, path);
  } else if (fd < 0) {
    fail(path);
  } else {
    append(fd, text, path);
  }
  close_file(fd);
}

struct removal {
  int32_t record, taken;
};

}  // namespace

int main(int argc, char** argv) {
  std::string world;
  bool list = false;
  int day = 0, month = 0, year = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") {
      list = true;
    } else if (a == "--today" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%4d-%2d-%2d", &year, &month, &day) != 3 || day < 1 || day > 31) {
        std::fputs("contents: --today takes YYYY-MM-DD\n", stderr);
        return 2;
      }
    } else if (world.empty() && a[0] != '-') {
      world = a;
    } else {
      world.clear();
      break;
    }
  }
  if (world.empty()) {
    std::fputs("usage: contents WORLD [--list] [--today YYYY-MM-DD]\n", stderr);
    return 2;
  }
  if (day == 0) {
    const time_t t = ::time(nullptr);
    struct tm lt {};
    ::localtime_r(&t, &lt);
    day = lt.tm_mday;
    month = lt.tm_mon + 1;
    year = lt.tm_year + 1900;
  }
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%02d/%02d/%02d : ", month, day, year % 100);

  // The configuration: the start folder's copy names the others.
  const std::string start = world + "/";
  const int cfg_fd = open_file(start + "ORPHAN.CFG", O_RDWR);
  if (cfg_fd < 0) fail(start + "ORPHAN.CFG");
  uint8_t cfg[cfg_size];
  if (read_at(cfg_fd, cfg, sizeof cfg, 0) != static_cast<ssize_t>(sizeof cfg)) fail("ORPHAN.CFG");
  const std::string lord = folder(cfg_text(cfg + c_lord_dir), start);
  const std::string orph = folder(cfg_text(cfg + c_or_dir), start);
  if (list) {
    list_folder(start);
    list_folder(lord);
    list_folder(orph);
  }
  put_i16(cfg + c_day, day);
  put_i16(cfg + c_firstrun, 1);
  write_at(cfg_fd, cfg, sizeof cfg, 0, "ORPHAN.CFG");
  close_file(cfg_fd);
  for (const std::string& copy : {lord + "ORPHAN.CFG", orph + "ORPHAN.CFG"}) {
    const int fd = open_file(copy, O_WRONLY);
    if (fd < 0) fail(copy);
    write_at(fd, cfg, sizeof cfg, 0, copy);
    close_file(fd);
  }

  // The census, from the one read of the player file.
  const std::string pdat = lord + "PLAYER.DAT";
  const int p_fd = open_file(pdat, O_RDWR);
  if (p_fd < 0) fail(pdat);
  size_t p_len = 0;
  const auto players = read_whole(p_fd, (max_records + 1) * player_size, p_len, pdat);
  if (p_len % player_size != 0 || p_len > max_records * player_size) {
    std::fprintf(stderr, "contents: %s holds %zu bytes: not a player file of mkworld's\n",
                 pdat.c_str(), p_len);
    return 1;
  }
  const size_t records = p_len / player_size;
  long long kids = 0;
  int32_t npc = 0, unused = 0;
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* rec = players.get() + r * player_size;
    if (get_i16(rec + p_kids) > 0) kids += get_i16(rec + p_kids);
    const record_class c = class_of(rec);
    npc += c == record_class::npc;
    unused += c == record_class::unused;
  }
  std::string log;
  char line[256];
  std::snprintf(line, sizeof line, "[Rec = %zu] [Players = %zu] [Kids = %lld] [NPCs = %d] [UnUsed = %d]",
                records, records - static_cast<size_t>(npc) - static_cast<size_t>(unused), kids, npc,
                unused);
  log += prefix + std::string(line) + "\r\n";

  // The examination: a bribe from the player's first account, or the
  // removal.
  const std::string usr = orph + "VELMAR.USR";
  int a_fd = -1;
  std::unique_ptr<uint8_t[]> accounts;
  size_t a_len = 0, a_lo = SIZE_MAX, a_hi = 0;
  std::vector<int32_t> first_account(65536, -1);
  std::vector<removal> removals;
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* rec = players.get() + r * player_size;
    const int32_t taken = kids_to_take(rec);
    if (taken <= 0) continue;
    if (a_fd < 0) {
      a_fd = open_file(usr, O_RDWR);
      if (a_fd < 0) fail(usr);
      accounts = read_whole(a_fd, max_records * acct_size, a_len, usr);
      for (size_t i = 0; i < a_len / acct_size; ++i) {
        int32_t& slot = first_account[static_cast<uint16_t>(get_i16(accounts.get() + i * acct_size + a_unum))];
        if (slot < 0) slot = static_cast<int32_t>(i);
      }
    }
    const int32_t acct = first_account[static_cast<uint16_t>(static_cast<int16_t>(r))];
    uint8_t* gold = acct < 0 ? nullptr : accounts.get() + static_cast<size_t>(acct) * acct_size + a_gold;
    if (gold != nullptr && get_u32(gold) >= static_cast<uint32_t>(bribe_cost)) {
      put_u32(gold, get_u32(gold) - bribe_cost);
      a_lo = std::min(a_lo, static_cast<size_t>(acct) * acct_size);
      a_hi = std::max(a_hi, (static_cast<size_t>(acct) + 1) * acct_size);
      log += prefix + shown_name(rec) + " has bribed.  Skipped for now.\r\n";
    } else {
      removals.push_back({static_cast<int32_t>(r), taken});
    }
  }

  // The transfer: the total raised by what it can take, the rest left
  // with the player.
  const std::string odat = orph + "ORPHAN.DAT";
  const int o_fd = open_file(odat, O_RDWR);
  if (o_fd < 0) fail(odat);
  uint8_t t[2] = {};
  if (read_at(o_fd, t, sizeof t, 0) < 0) fail(odat);
  int32_t total = get_i16(t), newkids = 0;
  size_t p_lo = SIZE_MAX, p_hi = 0;
  struct sent {
    int32_t record, had, took;
  };
  std::vector<sent> letters;
  for (const removal& m : removals) {
    uint8_t* rec = players.get() + static_cast<size_t>(m.record) * player_size;
    const int32_t had = get_i16(rec + p_kids);
    const int32_t taken = std::min(m.taken, std::max(had, 0));
    if (taken <= 0) continue;
    const int32_t took = std::min(taken, std::max(0, total_max - total));
    total += took;
    newkids += took;
    put_i16(rec + p_kids, had - took);
    p_lo = std::min(p_lo, static_cast<size_t>(m.record) * player_size);
    p_hi = std::max(p_hi, static_cast<size_t>(m.record + 1) * player_size);
    const std::string name = shown_name(rec);
    if (took > 0) {
      std::snprintf(line, sizeof line, "Took %d kids from ", took);
      log += prefix + (line + name) + "\r\n";
      letters.push_back({m.record, had, took});
    }
    if (took < taken) {
      std::snprintf(line, sizeof line, "Gave %d kids back to ", taken - took);
      log += prefix + (line + name) + ": the Orphanage is full\r\n";
    }
  }
  std::snprintf(line, sizeof line, "Total Kids in Orphanage = %d       New Kids = %d", total, newkids);
  log += prefix + std::string(line) + "\r\n";

  // The writes: each shared file's changed span in one call.
  write_span(p_fd, players.get(), p_lo, p_hi, pdat);
  close_file(p_fd);
  if (a_fd >= 0) {
    write_span(a_fd, accounts.get(), a_lo, a_hi, usr);
    close_file(a_fd);
  }
  if (newkids > 0) {
    put_i16(t, total);
    write_at(o_fd, t, sizeof t, 0, odat);
  }
  close_file(o_fd);
  make_file(orph + "ORPHAN.LOG",
            "  Date   :  What\r\n"
            "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\r\n" + log,
            log);
  for (const sent& s : letters) {
    const std::string text = letter(s.had, s.took);
    make_file(lord + "MAIL" + std::to_string(s.record) + ".DAT", text, text);
  }
  std::printf("%ld\n", calls);
  return 0;
}
