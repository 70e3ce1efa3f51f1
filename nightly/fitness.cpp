// The examination of every player: the fitness rule, the bribe from the
// player's fund, the removal's screen lines and its queue record. The
// letter goes out with the transfer, once the removal is applied
// (nightly/transfer.cpp).
#include "nightly/fitness.h"

#include <errno.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/color.h"
#include "platform/base/format.h"
#include "data/acct.h"
#include "data/config.h"
#include "data/lock.h"
#include "data/lord_user.h"
#include "data/report.h"
#include "data/textfile.h"
#include "nightly/census.h"
#include "nightly/night.h"
#include "nightly/transfer.h"
#include "platform/file.h"
#include "platform/oserror.h"

namespace orph {

// Highest record index that is still a player number (16-bit signed).
constexpr int32_t last_player_number = 32767;
// Failed record reads in a row after which the pass gives up.
constexpr int max_failed_reads = 3;

examination_tally tally;
bool dry_run = false;

int32_t kids_to_take(const LORD_USER_REC& w) {
  if (w.married != -1) return 0;
  const int32_t kids = w.kids;
  if (kids <= 0) return 0;
  // Twice the level in 32 bits: a level above 16383 must not wrap negative.
  const int32_t keep = 2 * static_cast<int32_t>(w.level);
  if (keep >= kids) return 0;
  const int32_t taken = kids - keep;
  // A negative level would take more than the player has: all of them at most.
  return taken > kids ? kids : taken;
}

// The player's bribe: the first account of player lordnum, when its fund
// holds at least the cost, is lowered by the cost and written back. The
// lookup and the write-back are made under one hold of the account file's
// lock, so that no other program's change to the fund falls between them.
// Only a lowered fund that reached the file counts as a bribe; a fund that
// pays but could not be written back (reported as a failed write) spares
// the player tonight without a charge: a fault of this program takes no
// child from a player who paid.
// Without the account file's lock, or when the file cannot be read, nobody
// can tell whether the player has paid: the player is left alone tonight
// (the failure is reported). Without `charge` (a dry run) the same look is
// made and the fund is left as it is: paid then says the fund would pay.
enum class bribe { none, paid, unsaved, unknown, unreadable };
static bribe take_bribe(bool charge) {
  const std::string path = acct_file();
  const file_lock hold(path);
  if (!hold.held()) return bribe::unknown;
  const acct_lookup found = lookup_acct_locked();
  if (found == acct_lookup::failed) return bribe::unreadable;
  if (found == acct_lookup::none || player.gold < bribe_cost) return bribe::none;
  if (!charge) return bribe::paid;
  player.gold -= bribe_cost;
  return save_acct_locked() ? bribe::paid : bribe::unsaved;
}

// The dry run's lines for a player the night would act on. The removal is
// followed through the transfer as the night would make it: the children
// the orphanage still has room for are taken, the rest go back to the
// player; the letter goes out only when children stay in the orphanage,
// and tells how many.
static void tell_dry_run(int32_t r, const std::string& name, bribe b, int32_t kids,
                         int32_t taken) {
  const int nlen = static_cast<int>(name.size());
  const std::string who = str_printf("(player %d, %d children, level %d)", r, kids, warrior.level);
  switch (b) {
    case bribe::paid:
      pl(str_printf("`6%.*s`6 %s would bribe: %u from the account, leaving %u", nlen,
                    name.c_str(), who.c_str(), bribe_cost,
                    static_cast<unsigned>(player.gold - bribe_cost)));
      return;
    case bribe::unknown:
      pl(str_printf("`4%.*s`4 %s: the account could not be locked; would be skipped", nlen,
                    name.c_str(), who.c_str()));
      return;
    case bribe::unreadable:
      pl(str_printf("`4%.*s`4 %s: the fund could not be read; would be skipped", nlen,
                    name.c_str(), who.c_str()));
      return;
    default:
      break;
  }
  const int32_t took = tally.total_known ? std::min(taken, std::max(tally.room, 0)) : 0;
  tally.room -= took;
  tally.kids_taken += took;
  if (took > 0) ++tally.players_taken;
  if (took > 0)
    pl(str_printf("`6Would take `$%d`6 kids from `@%.*s`6 %s and send the letter to MAIL%d.DAT",
                  took, nlen, name.c_str(), who.c_str(), r));
  else
    pl(str_printf("`6Would take no kids from `@%.*s`6 %s and send no letter", nlen, name.c_str(),
                  who.c_str()));
  if (took < taken)
    pl(str_printf("`6Would give %d kids back to `@%.*s`6: %s", taken - took, nlen, name.c_str(),
                  tally.total_known ? "the Orphanage is full" : "ORPHAN.DAT could not be updated"));
}

// The player in warrior on the status field and the marriage and kids
// fields, counted as judged: the children to take from the player (0 for
// an unused record, a married player or one fit to keep them all).
static int32_t judge(const std::string& name) {
  if (warrior.real_names[0] == 'X') {
    status("Unused Record. Skipped");
    return 0;
  }
  // The live fields, composed only for a screen that shows them (see
  // live_fields_dropped).
  if (live_fields_dropped() && name.find('`') == std::string::npos)
    gotoxy(31, 2);
  else
    status("Processing " + name);
  ++tally.judged;

  const bool married = warrior.married != -1;
  put_field(31, 4, married ? "`2Player is Married    " : "`2Player is `4NOT`2 Married");
  if (live_fields_dropped()) {
    gotoxy(31, 5);
  } else {
    std::string kids_field = "`2Player has `0";
    append_padded(kids_field, warrior.kids, 0).append("`2 kids   ");
    put_field(31, 5, kids_field);
  }
  if (married) return 0;
  return kids_to_take(warrior);
}

// True when the bribe spares the player tonight: paid (logged), or the
// account could not be used (a screen line and an ORPHAN.ERR entry say
// what failed).
static bool spared_by(bribe b, const std::string& name) {
  const int nlen = static_cast<int>(name.size());
  if (b == bribe::paid) {
    outstr("`6Player has bribed.. skipping\r\n");
    log(str_printf("%.*s has bribed.  Skipped for now.", nlen, name.c_str()));
    return true;
  }
  struct spared {
    bribe why;
    const char* what;
  };
  static constexpr spared spared_for[] = {
      {bribe::unsaved, "bribe could not be saved"},
      {bribe::unknown, "account could not be locked"},
      {bribe::unreadable, "fund could not be read"},
  };
  for (const spared& sp : spared_for) {
    if (b != sp.why) continue;
    outstr(str_printf("`4Player's %s.. skipping\r\n", sp.what));
    err_log(str_printf("%.*s's %s.  Skipped for now.", nlen, name.c_str(), sp.what));
    return true;
  }
  return false;
}

// The removal from an unfit player (record r) of `taken` of its `kids`
// children: the queue record, then the screen lines. The letter waits for
// the transfer, which sends it only for children that reached the
// orphanage.
static void take_surplus(int32_t r, const std::string& name, int32_t kids, int32_t taken,
                         int32_t& tempnum) {
  const int nlen = static_cast<int>(name.size());
  outstr(str_printf(
      "`6Velmar states that `@%.*s`6 is unfit to raise `$%d`6 children.         \r\n", nlen,
      name.c_str(), kids));

  // The queue record goes first: the screen tells of a removal only once
  // the removal is sure to be applied. Its write into the queue says so;
  // no look at the queue afterwards adds to that.
  const bool queued = queue_removal(static_cast<int16_t>(tempnum), static_cast<int16_t>(r),
                                    static_cast<int16_t>(taken));
  if (!queued) {
    outstr(str_printf("`4The removal could not be queued: no child was taken from `@%.*s`4.\r\n",
                      nlen, name.c_str()));
    err_log("Unable to Save TAKE_KID.DAT!");
    return;
  }
  outstr(str_printf("`6Velmar has taken `$%d`6 children away from `@%.*s             \r\n",
                    taken, nlen, name.c_str()));
  outstr("`6and has placed the children in the Orphanage.");
  ++tempnum;
}

// Judges the player in warrior (record r): the bribe, or the removal with
// its screen lines and queue record. Every line names the player
// in the shown form of the name.
static void examine(int32_t r, int32_t& tempnum) {
  const std::string name = shown_name(warrior);
  const int32_t taken = judge(name);
  if (taken <= 0) return;
  const int32_t kids = warrior.kids;

  if (!dry_run) {
    gotoxy(1, 9);
    outstr("`$Player has too many kids for his or her level!\r\n");
  }

  lordnum = static_cast<int16_t>(r);
  const bribe b = take_bribe(!dry_run);
  if (b == bribe::paid) ++tally.bribes;
  if (dry_run) {
    tell_dry_run(r, name, b, kids, taken);
    return;
  }
  if (!spared_by(b, name)) take_surplus(r, name, kids, taken, tempnum);
}

// Records read under one hold of the PLAYER.DAT lock: the lock is held
// only while a block is read, and the players are judged, charged and
// queued after it is released, so that no hold grows with the file.
constexpr int32_t block_records = 256;

// One record of a block and its number.
struct numbered_record {
  int32_t r;
  LORD_USER_REC w;
};

// Reads records first.. of PLAYER.DAT (at most block_records) into block,
// under the file's lock; *at_end tells whether the file ended in it. A
// record whose read failed is reported and left out (it is not judged
// tonight, the ones after it are), and failed_in_a_row counts such reads
// across blocks: a file that keeps failing is given up. False when the
// lock cannot be had, the file does not open or it was given up; the first
// block then stops the program (status 1) when it had no lock or file, a
// later one ends the examination (reported).
static bool read_block(const std::string& path, int32_t first, std::vector<numbered_record>& block,
                       bool* at_end, int& failed_in_a_row) {
  block.clear();
  *at_end = false;
  const file_lock hold(path);
  if (!hold.held()) {
    if (first == 0) {
      say_on_stderr("PLAYER.DAT cannot be locked; the night stops");
      stop_program(1);
    }
    return false;
  }
  auto f = pf::open_file(path, pf::open_mode::read_write);
  if (!f) {
    if (first == 0) player_file_missing(path, errno);
    read_failed(path, errno);
    return false;
  }
  f->read_ahead(static_cast<size_t>(block_records) * lord_user_size);
  LORD_USER_REC w;
  for (int32_t r = first; r < first + block_records && r <= last_player_number; ++r) {
    const rec_read got = read_record(*f, static_cast<uint32_t>(r), w);
    if (got == rec_read::end) {
      *at_end = true;
      break;
    }
    if (got == rec_read::error) {
      read_failed(path, str_printf("record %d: %s", r, pf::error_text(errno).c_str()));
      if (++failed_in_a_row >= max_failed_reads) {
        read_failed(path, str_printf("records from %d on are not judged tonight", r + 1));
        return false;
      }
      continue;
    }
    failed_in_a_row = 0;
    block.push_back({r, w});
  }
  f->close();
  return true;
}

void process_players() {
  // A queue left behind by a night that ended before its clean-up is
  // dropped here, so that none of its removals is applied a second time;
  // the letters it still owes go out first. A dry run leaves it as it is
  // and says what the night would do with it.
  if (!dry_run) start_queue();
  if (dry_run) {
    settle_old_queue(false);
    int16_t now = 0;
    tally.total_known = peek_total(now);
    tally.total_before = now;
    tally.room = 32767 - static_cast<int32_t>(now);
  }
  int32_t tempnum = 0;

  const std::string path = player_file();
  status("Reading PLAYER.DAT");
  std::vector<numbered_record> block;
  int failed_in_a_row = 0;
  // Record indices are player numbers (16-bit): the pass ends at 32767.
  for (int32_t first = 0; first <= last_player_number; first += block_records) {
    bool at_end = false;
    const bool read = read_block(path, first, block, &at_end, failed_in_a_row);
    for (const numbered_record& n : block) {
      warrior = n.w;
      examine(n.r, tempnum);
    }
    if (!read || at_end) break;
  }
}

}  // namespace orph
