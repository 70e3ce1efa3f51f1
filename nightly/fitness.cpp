// The examination of every player: the fitness rule, the bribe from the
// player's fund, the removal's screen lines, its queue record and the mail.
#include "nightly/fitness.h"

#include <errno.h>

#include <string>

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
// child from a player who paid. An account file that cannot be read
// (reported) spares the player as well: nobody can tell whether he paid.
enum class bribe { none, paid, unsaved, unknown };
static bribe take_bribe() {
  const std::string path = acct_file();
  const file_lock hold(path);
  const acct_lookup found = lookup_acct_locked();
  if (found == acct_lookup::failed) return bribe::unknown;
  if (found == acct_lookup::none || player.gold < bribe_cost) return bribe::none;
  player.gold -= bribe_cost;
  return save_acct_locked() ? bribe::paid : bribe::unsaved;
}

// Velmar's letter to an unfit player, as ten CR LF lines.
static std::string mail_text(int32_t kids, int32_t taken) {
  const char* const lines[] = {
      "`2  A message from `6Velmar`2, the Orphanage Manager",
      "`0-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-",
      nullptr,  // the counts
      "`2you're children have been placed in the Orphange were they may",
      "`2be adopted by parents who are more fit to raise children.",
      "`2They will be better off with these parents.",
      "`2",
      "`%                                    Velmar",
      "`6                                    Orphanage Manager",
      "`.",
  };
  std::string out;
  for (const char* l : lines) {
    if (l)
      out += l;
    else
      out += str_printf("`2    You are not fit to raise `0%d`2 children by yourself.  %d of", kids,
                        taken);
    out += "\r\n";
  }
  return out;
}

void process_players() {
  // A queue left behind by a night that ended before its clean-up is
  // dropped here, so that none of its removals is applied a second time.
  start_queue();
  int32_t tempnum = 0;

  const std::string path = player_file();
  const file_lock hold(path);
  auto f = pf::open_file(path, pf::open_mode::read_write);
  if (!f) player_file_missing(path, errno);

  status("Reading PLAYER.DAT");
  f->read_ahead(256 * lord_user_size);
  // Record indices are player numbers (16-bit): the pass ends at 32767.
  int failed_in_a_row = 0;
  for (int32_t r = 0; r <= last_player_number; ++r) {
    const rec_read got = read_record(*f, static_cast<uint32_t>(r), warrior);
    if (got == rec_read::end) break;
    if (got == rec_read::error) {
      // The record is not judged tonight, the ones after it still are; a
      // file that keeps failing is given up after a few records.
      read_failed(path, str_printf("record %d: %s", r, pf::error_text(errno).c_str()));
      if (++failed_in_a_row >= max_failed_reads) {
        read_failed(path, str_printf("records from %d on are not judged tonight", r + 1));
        break;
      }
      continue;
    }
    failed_in_a_row = 0;

    if (warrior.real_names[0] == 'X') {
      status("Unused Record. Skipped");
      continue;
    }
    const std::string name = name_of(warrior);
    const int nlen = static_cast<int>(name.size());
    status(str_printf("Processing %.*s", nlen, name.c_str()));

    const bool married = warrior.married != -1;
    put_field(31, 4, married ? "`2Player is Married    " : "`2Player is `4NOT`2 Married");
    put_field(31, 5, str_printf("`2Player has `0%d`2 kids   ", warrior.kids));
    if (married) continue;

    const int32_t taken = kids_to_take(warrior);
    if (taken <= 0) continue;
    const int32_t kids = warrior.kids;

    gotoxy(1, 9);
    outstr("`$Player has too many kids for his or her level!\r\n");

    lordnum = static_cast<int16_t>(r);
    const bribe b = take_bribe();
    if (b == bribe::paid) {
      outstr("`6Player has bribed.. skipping\r\n");
      log(str_printf("%.*s has bribed.  Skipped for now.", nlen, name.c_str()));
      continue;
    }
    if (b == bribe::unsaved) {
      outstr("`4Player's bribe could not be saved.. skipping\r\n");
      err_log(str_printf("%.*s's bribe could not be saved.  Skipped for now.", nlen, name.c_str()));
      continue;
    }
    // The fund could not be read (reported): whether the player paid is not
    // known, so no child is taken tonight.
    if (b == bribe::unknown) {
      outstr("`4Player's fund could not be read.. skipping\r\n");
      err_log(str_printf("%.*s's fund could not be read.  Skipped for now.", nlen, name.c_str()));
      continue;
    }

    outstr(str_printf(
        "`6Velmar states that `@%.*s`6 is unfit to raise `$%d`6 children.         \r\n", nlen,
        name.c_str(), kids));

    // The queue record goes first: the screen tells of a removal, and a
    // player is mailed, only when the removal is sure to be applied.
    const bool queued = queue_removal(static_cast<int16_t>(tempnum), static_cast<int16_t>(r),
                                      static_cast<int16_t>(taken)) &&
                        exist(queue_file());
    if (!queued) {
      outstr(str_printf("`4The removal could not be queued: no child was taken from `@%.*s`4.\r\n",
                        nlen, name.c_str()));
      err_log("Unable to Save TAKE_KID.DAT!");
      continue;
    }
    outstr(str_printf("`6Velmar has taken `$%d`6 children away from `@%.*s             \r\n",
                      taken, nlen, name.c_str()));
    outstr("`6and has placed the children in the Orphanage.");
    ++tempnum;
    // All ten lines in one append, so that another writer of the mail file
    // cannot come between them.
    const std::string mail_file = dir_file(config.lord_dir, str_printf("MAIL%d.DAT", r));
    if (!add_lines(mail_file, mail_text(kids, taken), pf::name_expect::absent))
      write_failed(mail_file, errno);
  }

  f->close();
}

}  // namespace orph
