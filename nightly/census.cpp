// The census of PLAYER.DAT: the record count, the framed census screen and
// the live counts of players, children, NPC records and unused records.
#include "nightly/census.h"

#include <errno.h>

#include <optional>
#include <string>

#include "console/color.h"
#include "console/keys.h"
#include "platform/base/bytes.h"
#include "platform/base/format.h"
#include "platform/base/shown.h"
#include "data/lord_user.h"
#include "nightly/locking.h"
#include "nightly/status.h"
#include "nightly/summary.h"
#include "nightly/players.h"
#include "nightly/report.h"
#include "platform/file.h"

namespace orph {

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

void num_player(night_run& run) {
  const std::string path = run.files.player();
  const night_lock hold(run.report, path);
  stop_unless_player_lock(run, hold);
  auto f = pf::open_file(path, pf::open_mode::read);
  if (!f) player_file_missing(run, path, errno);
  run.census.whole = true;
  const int32_t n = record_count_of(f->length());
  if (n < 0) {
    read_failed(run.report, path, errno);
    run.census.whole = false;
  }
  run.census.warriors = n < 0 ? 0 : n;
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

namespace {

// A count in its field at column 24 of its row. The field is padded to its
// five columns so that no digit of a longer earlier value stays visible; a
// longer value is written whole.
void show_count(int row, const char* color, long long value) {
  if (live_fields_dropped()) {  // nothing to compose (see put_field)
    gotoxy(24, row);
    return;
  }
  std::string field = color;
  put_field(24, row, append_padded(field, value, 5));
}

int32_t players_count(const census_counts& c) { return c.warriors - c.npc - c.x; }

// The census reads the file a block of records at a time under the lock
// (up to this many, and no longer than a hold's block time) and counts and
// shows them after its release, so that no hold grows with the file.
constexpr int32_t census_block = 4096;

// The counts' fields as they stand before the first record is counted.
void show_counts(const census_counts& c) {
  show_count(2, "`4", c.warriors);
  show_count(4, "`@", players_count(c));
  show_count(5, "`@", c.kids);
  show_count(6, "`@", c.npc);
  show_count(7, "`7", c.x);
}

// Counts the records of a block into the totals, each count's field
// following it.
void count_block(census_counts& c, const player_block& block) {
  for (const numbered_record& n : block.records) {
    const LORD_USER_REC& w = n.w;
    if (w.kids > 0) {
      c.kids += w.kids;
      show_count(5, "`@", c.kids);
    }
    switch (class_of(w)) {
      case record_class::npc:
        ++c.npc;
        show_count(6, "`@", c.npc);
        break;
      case record_class::unused:
        ++c.x;
        show_count(7, "`7", c.x);
        break;
      case record_class::human:
        break;
    }
    show_count(4, "`@", players_count(c));
  }
}

}  // namespace

std::string census_text(const census_counts& c) {
  return str_printf("[Rec = %d] [Players = %d] [Kids = %lld] [NPCs = %d] [UnUsed = %d]",
                    c.warriors, players_count(c), static_cast<long long>(c.kids), c.npc, c.x);
}

void num_players(night_run& run) {
  census_counts& c = run.census;
  c.x = 0;
  c.npc = 0;
  c.kids = 0;
  bool shown = false;
  int failed_in_a_row = 0;
  // Up to the end of the file as it is now, which may have grown since the
  // count. A census cut short by a failed read logs no counts: they would
  // stand for the whole file. The examination reads the file anew.
  for (int32_t first = 0;;) {
    const std::optional<player_block> block = read_players_locked(
        run, first, census_block, pf::open_mode::read, failed_in_a_row, 1);
    if (!block) {
      c.whole = false;
      break;
    }
    for (const record_fault& fault : block->faults) read_failed(run.report, run.files.player(), fault.error);
    if (!block->faults.empty()) c.whole = false;
    if (!shown) {
      show_counts(c);
      status("Reading PLAYER.DAT");
      shown = true;
    }
    count_block(c, *block);
    if (block->gave_up || block->at_end) break;
    first = block->next;
  }

  if (!c.whole) return;
  log(run.report, census_text(c));
}

}  // namespace orph
