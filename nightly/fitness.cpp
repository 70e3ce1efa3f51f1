// The examination of every player: the fitness rule, the bribe from the
// player's fund, the removal's screen lines and its queue record. The
// letter goes out with the transfer, once the removal is applied
// (nightly/transfer.cpp).
#include "nightly/fitness.h"

#include <errno.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "console/color.h"
#include "console/keys.h"
#include "platform/base/format.h"
#include "platform/base/shown.h"
#include "platform/clock.h"
#include "data/acct.h"
#include "data/orphanage.h"
#include "data/lord_user.h"
#include "nightly/locking.h"
#include "nightly/status.h"
#include "nightly/summary.h"
#include "nightly/players.h"
#include "nightly/report.h"
#include "nightly/transfer.h"
#include "platform/file.h"
#include "platform/oserror.h"

namespace orph {

namespace {

// Failed record reads in a row after which the pass gives up.
constexpr int max_failed_reads = 3;

}  // namespace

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

namespace {

// What the bribe came to; `missing`: VELMAR.USR could not be opened (the
// night stops when it comes to the player).
enum class bribe { none, paid, unsaved, unknown, unreadable, missing };

// What the bribe came to, and the fund it was paid from (before the charge).
struct bribe_result {
  bribe how = bribe::none;
  uint32_t gold = 0;
  int error = 0;  // missing: why the file did not open
};

// A player of the block the fitness rule takes children from: the record's
// place in the block, the children to take, and what the account phase
// and the queue phase made of it.
struct unfit_player {
  size_t at = 0;
  int32_t taken = 0;
  bribe_result bribe;
  bool queued = false;
  int queue_error = 0;  // the queue's write failed (reported with the player)
};

// VELMAR.USR cannot be opened: the night stops (status 1) after the
// message, releasing every lock.
[[noreturn]] void account_file_missing(night_run& run, const std::string& path, int err) {
  const std::string msg = str_printf("User File Not Found!   (%s)", shown_text(path).c_str());
  err_log(run.report, msg);
  pl(msg);
  stop_cause(run.report, path, err);
  stop_program(run, 1);
}

// A write-back of the fund that did not happen is a failed write.
void report_unsaved(night_run& run, const std::string& path, const acct_saved& saved) {
  if (saved.how == acct_save::not_in_file)
    write_failed(run.report, path, "the account's record is no longer in the file");
  else
    write_failed(run.report, path, saved.error);
}

// The bribe of player unum, through the hold's open of the account file:
// the player's first account, when its fund holds at least the cost, is
// lowered by the cost and written back, under the same hold of the account
// file's lock as the lookup, so that no other program's change to the fund
// falls between them. Only a lowered fund that reached the file counts as
// a bribe; a fund that pays but could not be written back (reported as a
// failed write) spares the player tonight without a charge: a fault of
// this program takes no child from a player who paid. When the file
// cannot be read nobody can tell whether the player has paid: the player
// is left alone tonight (the failure is reported). Without `charge` (a dry
// run) the same look is made and the fund is left as it is: paid then says
// the fund would pay.
bribe_result take_bribe(night_run& run, accounts_open& accounts, int16_t unum, bool charge) {
  acct_look look = lookup_account(accounts, unum);
  if (look.how == acct_found::missing) return {bribe::missing, 0, look.error};
  if (look.how == acct_found::failed) {
    read_failed(run.report, accounts.path, look.error);
    return {bribe::unreadable};
  }
  const uint32_t gold = look.account.gold;
  if (look.how == acct_found::none || gold < bribe_cost) return {bribe::none, gold};
  if (!charge) return {bribe::paid, gold};
  look.account.gold -= bribe_cost;
  const acct_saved saved = save_account(accounts, look.account, look.recnum);
  if (saved.how == acct_save::written) return {bribe::paid, gold};
  report_unsaved(run, accounts.path, saved);
  return {bribe::unsaved, gold};
}

// The bribes of a block's unfit players, under as few holds of the account
// file's lock as the block time allows (one, most often), the file opened
// once a hold. Without the lock nobody can tell whether the players have
// paid: they are left alone tonight (the lock's failure is reported). A
// file that does not open ends the phase: the night stops when it comes to
// the first player it would have looked up.
void charge_bribes(night_run& run, const player_block& block, std::vector<unfit_player>& due) {
  const std::string path = run.files.accounts();
  const bool charge = !run.dry_run();
  for (size_t i = 0; i < due.size();) {
    const night_lock hold(run.report, path);
    if (!hold.held()) {
      for (; i < due.size(); ++i) due[i].bribe = {bribe::unknown};
      return;
    }
    accounts_open accounts = open_accounts(path, charge);
    const size_t first = i;
    for (; i < due.size() && (i == first || pf::now_ms() < hold.block_until()); ++i) {
      due[i].bribe = take_bribe(run, accounts, static_cast<int16_t>(block.records[due[i].at].r), charge);
      if (due[i].bribe.how == bribe::missing) {
        for (++i; i < due.size(); ++i) due[i].bribe = {bribe::missing, 0, accounts.error};
        break;
      }
    }
    close_accounts(accounts);
  }
}

// The queue records of a block's removals (the unfit players no bribe
// spared), written in one write at the queue's next records under one hold
// of its lock. The queue that is there is opened as it is (never cut
// short); only a missing one is created, exclusively, and one another
// program made in between is opened after all. A removal whose record did
// not reach the queue is not applied tonight (the failure is reported with
// each player it leaves unqueued, when the player is shown).
void queue_block(night_run& run, const player_block& block, std::vector<unfit_player>& due,
                 int32_t& tempnum) {
  std::vector<unfit_player*> removals;
  for (unfit_player& u : due)
    if (u.bribe.how == bribe::none) removals.push_back(&u);
  if (removals.empty() || !run.queue_usable) return;
  // Queue records are numbered like players (16 bits).
  if (tempnum + static_cast<int32_t>(removals.size()) - 1 > last_player_number) return;
  const std::string path = run.files.queue();
  const night_lock hold(run.report, path);
  if (!hold.held()) return;
  auto f = pf::open_file(path, pf::open_mode::write);
  if (!f && errno == ENOENT) {
    f = pf::open_file(path, pf::open_mode::create_new);
    if (!f && errno == EEXIST) f = pf::open_file(path, pf::open_mode::write);
  }
  std::vector<uint8_t> bytes(removals.size() * tkrec_size);
  for (size_t k = 0; k < removals.size(); ++k) {
    const unfit_player& u = *removals[k];
    const tkrec t{static_cast<int16_t>(block.records[u.at].r), static_cast<int16_t>(u.taken),
                  tk_mark::queued};
    encode_tk(t, bytes.data() + k * tkrec_size);
  }
  if (!f || !f->write_at(static_cast<uint32_t>(tempnum) * tkrec_size, bytes.data(), bytes.size())) {
    const int err = errno;
    for (unfit_player* u : removals) u->queue_error = err;
    return;
  }
  for (unfit_player* u : removals) u->queued = true;
  tempnum += static_cast<int32_t>(removals.size());
}

// The dry run's lines for a player the night would act on. The removal is
// followed through the transfer as the night would make it: the children
// the orphanage still has room for are taken, the rest go back to the
// player; the letter goes out only when children stay in the orphanage,
// and tells how many.
void tell_dry_run(examination_tally& tally, const numbered_record& n, const std::string& name,
                  bribe_result b, int32_t taken) {
  const int nlen = static_cast<int>(name.size());
  const int32_t r = n.r;
  const std::string who =
      str_printf("(player %d, %d children, level %d)", r, n.w.kids, n.w.level);
  switch (b.how) {
    case bribe::paid:
      pl(str_printf("`6%.*s`6 %s would bribe: %u from the account, leaving %u", nlen,
                    name.c_str(), who.c_str(), bribe_cost,
                    static_cast<unsigned>(b.gold - bribe_cost)));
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
  if (took > 0) {
    ++tally.players_taken;
    pl(str_printf("`6Would take `$%d`6 kids from `@%.*s`6 %s and send the letter to MAIL%d.DAT",
                  took, nlen, name.c_str(), who.c_str(), r));
  } else {
    pl(str_printf("`6Would take no kids from `@%.*s`6 %s and send no letter", nlen, name.c_str(),
                  who.c_str()));
  }
  if (took < taken)
    pl(str_printf("`6Would give %d kids back to `@%.*s`6: %s", taken - took, nlen, name.c_str(),
                  tally.total_known ? "the Orphanage is full" : "ORPHAN.DAT could not be updated"));
}

// The player w on the status field and the marriage and kids fields,
// counted as judged: the children to take from the player (0 for an unused
// record, a married player or one fit to keep them all).
int32_t judge(examination_tally& tally, const LORD_USER_REC& w, const std::string& name) {
  if (w.real_names[0] == 'X') {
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

  const bool married = w.married != -1;
  put_field(31, 4, married ? "`2Player is Married    " : "`2Player is `4NOT`2 Married");
  if (live_fields_dropped()) {
    gotoxy(31, 5);
  } else {
    std::string kids_field = "`2Player has `0";
    append_padded(kids_field, w.kids, 0).append("`2 kids   ");
    put_field(31, 5, kids_field);
  }
  if (married) return 0;
  return kids_to_take(w);
}

// True when the bribe spares the player tonight: paid (logged), or the
// account could not be used (a screen line and an ORPHAN.ERR entry say
// what failed).
bool spared_by(night_report& report, log_batch& lines, bribe b, const std::string& name) {
  const int nlen = static_cast<int>(name.size());
  if (b == bribe::paid) {
    outstr("`6Player has bribed.. skipping\r\n");
    lines.add(str_printf("%.*s has bribed.  Skipped for now.", nlen, name.c_str()));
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
    err_log(report, str_printf("%.*s's %s.  Skipped for now.", nlen, name.c_str(), sp.what));
    return true;
  }
  return false;
}

// The removal from an unfit player (record r) of `taken` of its `kids`
// children: the queue record, then the screen lines. The letter waits for
// the transfer, which sends it only for children that reached the
// orphanage.
void take_surplus(night_run& run, const numbered_record& n, const std::string& name, int32_t taken,
                  const unfit_player& u) {
  const int nlen = static_cast<int>(name.size());
  outstr(str_printf(
      "`6Velmar states that `@%.*s`6 is unfit to raise `$%d`6 children.         \r\n", nlen,
      name.c_str(), n.w.kids));

  // The queue record went first: the screen tells of a removal only once
  // the removal is sure to be applied. Its write into the queue says so;
  // no look at the queue afterwards adds to that.
  if (!u.queued) {
    if (u.queue_error != 0) write_failed(run.report, run.files.queue(), u.queue_error);
    outstr(str_printf("`4The removal could not be queued: no child was taken from `@%.*s`4.\r\n",
                      nlen, name.c_str()));
    err_log(run.report, "Unable to Save TAKE_KID.DAT!");
    return;
  }
  outstr(str_printf("`6Velmar has taken `$%d`6 children away from `@%.*s             \r\n",
                    taken, nlen, name.c_str()));
  outstr("`6and has placed the children in the Orphanage.");
}

// The children the fitness rule takes from the player of record w: none
// for an unused record or a married player.
int32_t taken_from(const LORD_USER_REC& w) {
  if (w.real_names[0] == 'X' || w.married != -1) return 0;
  return kids_to_take(w);
}

// The player of record n.r on the screen and in the logs, as judged: the
// status and the fields, and for an unfit player (u) the bribe or the
// removal with its lines, as the account and queue phases decided. Every
// line names the player in the shown form of the name. A player whose
// account file did not open stops the night here, once the block's log
// lines so far are written. The block's lines for ORPHAN.LOG go to lines.
void examine(night_run& run, const numbered_record& n, const unfit_player* u, log_batch& lines) {
  const std::string name = shown_name(n.w);
  const int32_t taken = judge(run.tally, n.w, name);
  if (taken <= 0 || u == nullptr) return;

  if (!run.dry_run()) {
    gotoxy(1, 9);
    outstr("`$Player has too many kids for his or her level!\r\n");
  }

  const bribe_result b = u->bribe;
  if (b.how == bribe::missing) {
    lines.write();
    account_file_missing(run, run.files.accounts(), b.error);
  }
  if (b.how == bribe::paid) ++run.tally.bribes;
  if (run.dry_run()) {
    tell_dry_run(run.tally, n, name, b, taken);
    return;
  }
  if (!spared_by(run.report, lines, b.how, name)) take_surplus(run, n, name, taken, *u);
}

// Records read under one hold of the PLAYER.DAT lock (up to this many, and
// no longer than a hold's block time): the lock is held only while a block
// is read; the block's bribes are then charged under one hold of
// VELMAR.USX, its removals queued under one hold of TAKE_KID.DAX, and the
// players shown, in order, after that, so that no hold grows with the file
// and each lock is taken once a block.
constexpr int32_t block_records = 4096;

// The failed reads of a block, each reported: a record whose read failed
// is not judged tonight, the ones after it are, up to a file that keeps
// failing, which is given up.
void report_faults(night_run& run, const player_block& block) {
  const std::string path = run.files.player();
  for (const record_fault& f : block.faults)
    read_failed(run.report, path, str_printf("record %d: %s", f.r, pf::error_text(f.error).c_str()));
  if (block.gave_up)
    read_failed(run.report, path,
                str_printf("records from %d on are not judged tonight", block.faults.back().r + 1));
}

}  // namespace

void process_players(night_run& run) {
  // A queue left behind by a night that ended before its clean-up is
  // dropped here, so that none of its removals is applied a second time;
  // the letters it still owes go out first. A dry run leaves it as it is
  // and says what the night would do with it.
  if (!run.dry_run()) start_queue(run);
  if (run.dry_run()) {
    settle_old_queue(run, false);
    const std::optional<int16_t> now = peek_total(run);
    run.tally.total_known = now.has_value();
    run.tally.total_before = now.value_or(0);
    run.tally.room = 32767 - static_cast<int32_t>(now.value_or(0));
  }
  int32_t tempnum = 0;

  status("Reading PLAYER.DAT");
  int failed_in_a_row = 0;
  // Record indices are player numbers (16-bit): the pass ends at 32767.
  for (int32_t first = 0; first <= last_player_number;) {
    const int32_t count = std::min(block_records, last_player_number - first + 1);
    const std::optional<player_block> block =
        read_players_locked(run, first, count, pf::open_mode::read_write, failed_in_a_row,
                            max_failed_reads);
    if (!block) break;
    report_faults(run, *block);
    std::vector<unfit_player> due;
    for (size_t i = 0; i < block->records.size(); ++i)
      if (const int32_t taken = taken_from(block->records[i].w); taken > 0) due.push_back({i, taken, {}, false, 0});
    charge_bribes(run, *block, due);
    if (!run.dry_run()) queue_block(run, *block, due, tempnum);
    size_t next_due = 0;
    log_batch lines(run.report);
    for (size_t i = 0; i < block->records.size(); ++i) {
      const unfit_player* u = next_due < due.size() && due[next_due].at == i ? &due[next_due++] : nullptr;
      examine(run, block->records[i], u, lines);
    }
    lines.write();
    if (block->gave_up || block->at_end) break;
    first = block->next;
  }
}

}  // namespace orph
