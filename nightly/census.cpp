// The census of PLAYER.DAT: the record count, the framed census screen and
// the live counts of players, children, NPC records and unused records.
#include "nightly/census.h"

#include <errno.h>

#include <string>
#include <vector>

#include "console/color.h"
#include "platform/base/bytes.h"
#include "platform/base/format.h"
#include "platform/base/shown.h"
#include "data/config.h"
#include "data/lock.h"
#include "data/lord_user.h"
#include "data/report.h"
#include "data/textfile.h"
#include "nightly/night.h"
#include "platform/file.h"

namespace orph {

int32_t total_warriors = 0;
int32_t total_npc = 0;
int32_t total_x = 0;
int64_t total_kids = 0;

record_class class_of(const LORD_USER_REC& w) {
  // The real name's first three characters, blank-padded (read in place:
  // every record is classed).
  const std::string_view name = prefixed_view(w.lreal_names, w.real_names);
  char key[3] = {' ', ' ', ' '};
  for (size_t i = 0; i < 3 && i < name.size(); ++i) key[i] = name[i];
  bool npc = true;
  for (size_t i = 0; i < 3; ++i) {
    char c = key[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != "NPC"[i]) npc = false;
  }
  if (npc) return record_class::npc;
  if (std::string_view(key, 3) == "X  ") return record_class::unused;
  return record_class::human;
}

// PLAYER.DAT cannot be opened: shown, logged, every lock released, exit 1.
// An open that failed for another reason than a missing file is followed by
// that reason.
void player_file_missing(const std::string& path, int err) {
  const std::string msg =
      str_printf("LORD PLAYER File Not Found! (%s)", shown_text(path).c_str());
  pl(msg);
  err_log(msg);
  stop_cause(path, err);
  stop_program(1);
}

// PLAYER.DAX cannot be made: the night stops before it writes anything of
// its own (the lock's failure is reported already).
static void player_lock_failed(const file_lock& hold) {
  if (hold.held()) return;
  say_on_stderr("PLAYER.DAT cannot be locked; the night stops");
  stop_program(1);
}

namespace {

// False once a read of the census failed: its counts are then not logged.
bool census_whole = true;

}  // namespace

void num_player() {
  const std::string path = player_file();
  const file_lock hold(path);
  player_lock_failed(hold);
  auto f = pf::open_file(path, pf::open_mode::read);
  if (!f) player_file_missing(path, errno);
  census_whole = true;
  const int32_t n = record_count_of(f->length());
  if (n < 0) {
    read_failed(path, errno);
    census_whole = false;
  }
  total_warriors = n < 0 ? 0 : n;
  f->close();
}

void setup_scr() {
  const std::string run27(27, '\xC4'), run49(49, '\xC4'), blank49(49, ' ');
  live_part frame;
  clear();
  pl("`6\xC9" + run27 + "\xCB" + run49 + "\xBB");
  pl("`6\xB3`$ Total # of Records :      `6\xB3" + blank49 + "\xB3");
  pl("`6\xCC" + run27 + "\xD7" + run49 + "\xB9");
  pl("`6\xB3`$ Total # of Players :      `6\xB3" + blank49 + "\xB3");
  pl("`6\xB3`$ Total # of Kids    :      `6\xB3" + blank49 + "\xB3");
  pl("`6\xB3`$ Total # of NPC's   :      `6\xB3" + blank49 + "\xB3");
  pl("`6\xB3`$ Total # of Unused  :      `6\xB3" + blank49 + "\xB3");
  pl("`6\xC8" + run27 + "\xCA" + run49 + "\xBC");
}

// A count in its field at column 24 of its row. The field is padded to its
// five columns so that no digit of a longer earlier value stays visible; a
// longer value is written whole.
static void show_count(int row, const char* color, long long value) {
  if (live_fields_dropped()) {  // nothing to compose (see put_field)
    gotoxy(24, row);
    return;
  }
  std::string field = color;
  put_field(24, row, append_padded(field, value, 5));
}

static int32_t players_count() { return total_warriors - total_npc - total_x; }

// The census reads the file a block of records at a time under the lock
// and counts and shows them after its release, so that no hold grows with
// the file.
constexpr uint32_t census_block = 256;

std::string census_text() {
  return str_printf("[Rec = %d] [Players = %d] [Kids = %lld] [NPCs = %d] [UnUsed = %d]",
                    total_warriors, players_count(), static_cast<long long>(total_kids), total_npc,
                    total_x);
}

// Reads records first.. of PLAYER.DAT (at most census_block) into block
// under one hold of its lock. A failed read is reported and sets
// cut_short; false when the lock or the file could not be had. Either
// leaves a census that logs no counts.
static bool read_census_block(const std::string& path, uint32_t first,
                              std::vector<LORD_USER_REC>& block, bool& cut_short) {
  block.clear();
  const file_lock hold(path);
  if (first == 0) player_lock_failed(hold);
  if (!hold.held()) {
    census_whole = false;
    return false;
  }
  auto f = pf::open_file(path, pf::open_mode::read);
  if (!f) {
    if (first == 0) player_file_missing(path, errno);
    read_failed(path, errno);
    census_whole = false;
    return false;
  }
  f->read_ahead(census_block * lord_user_size);
  LORD_USER_REC w;
  rec_read got = rec_read::end;
  for (uint32_t r = first;
       r < first + census_block && (got = read_record(*f, r, w)) == rec_read::record; ++r)
    block.push_back(w);
  // A census cut short by a failed read logs no counts: they would
  // stand for the whole file. The examination reads the file anew.
  if (got == rec_read::error) {
    read_failed(path, errno);
    census_whole = false;
    cut_short = true;
  }
  f->close();
  return true;
}

// The counts' fields as they stand before the first record is counted.
static void show_counts() {
  show_count(2, "`4", total_warriors);
  show_count(4, "`@", players_count());
  show_count(5, "`@", total_kids);
  show_count(6, "`@", total_npc);
  show_count(7, "`7", total_x);
}

// Counts the records of a block into the totals, each count's field
// following it.
static void count_block(const std::vector<LORD_USER_REC>& block) {
  for (const LORD_USER_REC& w : block) {
    warrior = w;
    if (w.kids > 0) {
      total_kids += w.kids;
      show_count(5, "`@", total_kids);
    }
    switch (class_of(w)) {
      case record_class::npc:
        ++total_npc;
        show_count(6, "`@", total_npc);
        break;
      case record_class::unused:
        ++total_x;
        show_count(7, "`7", total_x);
        break;
      case record_class::human:
        break;
    }
    show_count(4, "`@", players_count());
  }
}

void num_players() {
  const std::string path = player_file();
  total_x = 0;
  total_npc = 0;
  total_kids = 0;
  bool shown = false;
  std::vector<LORD_USER_REC> block;
  // Up to the end of the file as it is now, which may have grown since the
  // count.
  bool cut_short = false;
  for (uint32_t first = 0; !cut_short; first += census_block) {
    if (!read_census_block(path, first, block, cut_short)) break;
    if (!shown) {
      show_counts();
      status("Reading PLAYER.DAT");
      shown = true;
    }
    count_block(block);
    if (block.size() < census_block) break;
  }

  if (!census_whole) return;
  log(census_text());
}

}  // namespace orph
