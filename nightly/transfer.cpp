#include "nightly/transfer.h"

#include <errno.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/color.h"
#include "console/keys.h"
#include "platform/base/format.h"
#include "platform/base/record.h"
#include "platform/base/shown.h"
#include "data/letters.h"
#include "data/lord_user.h"
#include "data/textfile.h"
#include "nightly/locking.h"
#include "nightly/status.h"
#include "nightly/summary.h"
#include "nightly/players.h"
#include "nightly/report.h"
#include "platform/file.h"
#include "platform/oserror.h"

namespace orph {

namespace {

constexpr int32_t total_max = std::numeric_limits<int16_t>::max();

}  // namespace

// A queue left behind by a night that stopped before its clean-up is first
// read for the letters it still owes and the removals it cannot vouch for
// (settle_old_queue), then deleted rather than emptied: the night's first
// queued removal creates the file again (queue_removal), so a night that
// queues nothing still finds no queue and shows "Nothing to Process", and
// no record of the aborted night can be applied a second time. A leftover
// that cannot be deleted (a directory that refuses it) is emptied instead;
// one that can be neither is reported, and the night keeps away from it.
void start_queue(night_run& run) {
  settle_old_queue(run, true);
  const std::string path = run.files.queue();
  const night_lock hold(run.report, path);
  // Without its lock the queue is not touched tonight: nothing is queued.
  run.queue_usable = hold.held();
  if (!run.queue_usable) return;
  if (!pf::remove_file(path) && errno != ENOENT && exist(path)) {
    const int err = errno;
    if (!pf::open_file(path, pf::open_mode::create_rw)) {
      write_failed(run.report, path, err);
      run.queue_usable = false;
    }
  }
}

namespace {

// Writes t as record who of the open queue f; a failure is reported.
bool write_tk(night_report& report, const std::optional<pf::file>& f, const std::string& path,
              int16_t who, const tkrec& t) {
  bool ok = false;
  if (f) {
    uint8_t buf[tkrec_size];
    encode_tk(t, buf);
    ok = f->write_at(static_cast<uint32_t>(who) * tkrec_size, buf, sizeof buf);
  }
  if (!ok) write_failed(report, path, errno);
  return ok;
}

}  // namespace

bool queue_removal(night_run& run, int16_t who, tkrec removal) {
  removal.number = tk_mark::queued;
  if (who < 0 || !run.queue_usable) return false;
  const std::string path = run.files.queue();
  const night_lock hold(run.report, path);
  if (!hold.held()) return false;
  // The queue that is there is opened as it is (never cut short); only a
  // missing one is created, exclusively, and one another program made in
  // between is opened after all.
  auto f = pf::open_file(path, pf::open_mode::write);
  if (!f && errno == ENOENT) {
    f = pf::open_file(path, pf::open_mode::create_new);
    if (!f && errno == EEXIST) f = pf::open_file(path, pf::open_mode::write);
  }
  return write_tk(run.report, f, path, who, removal);
}

namespace {

// The total of the file at path read without a report: nullopt when it
// cannot be opened or read.
std::optional<int16_t> total_read_only(const std::string& path) {
  int16_t kids = 0;
  auto ro = pf::open_file(path, pf::open_mode::read);
  if (ro && read_total(*ro, kids)) return kids;
  return std::nullopt;
}

}  // namespace

// Only a missing ORPHAN.DAT is created (exclusively, holding 0); an empty
// one counts as 0 and is left as it is. A total that is there but cannot
// be opened for reading and writing is reported and left alone; the total
// stays unknown when it could not even be read.
void read_kids(night_run& run) {
  const std::string path = run.files.total();
  const night_lock hold(run.report, path);
  if (!hold.held()) {
    // Without the lock the total is only read, never made or written.
    run.total = total_read_only(path);
    return;
  }
  if (auto f = pf::open_file(path, pf::open_mode::read_write)) {
    int16_t kids = 0;
    run.total = read_total(*f, kids) ? std::optional<int16_t>(kids) : std::nullopt;
    if (!run.total) read_failed(run.report, path, errno);
  } else if (errno == ENOENT) {
    run.total = 0;
    auto made = pf::open_file(path, pf::open_mode::create_new);
    if (!made || !write_total(*made, 0)) write_failed(run.report, path, errno);
  } else {
    // Reported, since no child can be added to it tonight; a total that can
    // still be read (a read-only file system) is at least known.
    read_failed(run.report, path, errno);
    run.total = total_read_only(path);
  }
}

std::optional<int16_t> peek_total(night_run& run) {
  const std::string path = run.files.total();
  const night_lock hold(run.report, path);
  int16_t kids = 0;
  auto f = pf::open_file(path, pf::open_mode::read);
  if (!f && errno == ENOENT) return int16_t{0};
  if (f && read_total(*f, kids)) return kids;
  read_failed(run.report, path, errno);
  return std::nullopt;
}


// Adds as many of howmany as the total can take to the stored total, under
// one hold of the lock (read, add, write back), so that no other writer's
// change falls between the read and the write. The total stays within 16
// bits: it takes children up to 32767 and no more. run.newkids counts the
// children it took. Only a missing file is created; when the total cannot
// be opened, read or written the failure is reported, the night's total
// keeps what it was, and the result is -1: no child reached the orphanage.
// Otherwise the result is the number taken (0 for a full orphanage).
namespace {

// Adds to the total what it can take of `wanted` (see add_kids), under one
// hold of its lock, the total read afresh there: the number taken, -1 when
// the total could not be read or written (reported).
int32_t add_to_total(night_run& run, int32_t wanted) {
  const std::string path = run.files.total();
  night_lock hold(run.report, path);
  if (!hold.held()) return -1;
  auto f = pf::open_file(path, pf::open_mode::read_write);
  int16_t stored = 0;
  if (f) {
    if (!read_total(*f, stored)) {
      read_failed(run.report, path, errno);
      return -1;
    }
  } else if (errno == ENOENT) {
    f = pf::open_file(path, pf::open_mode::create_new);
  }
  if (!f) {
    write_failed(run.report, path, errno);
    return -1;
  }
  const int32_t room = std::max<int32_t>(0, total_max - static_cast<int32_t>(stored));
  const int32_t took = wanted <= 0 ? 0 : std::min<int32_t>(wanted, room);
  bool saved = true;
  if (took > 0) {
    saved = write_total(*f, static_cast<int16_t>(stored + took));
    if (!saved) write_failed(run.report, path, errno);
  }
  f.reset();
  hold.release();
  run.total = static_cast<int16_t>(saved ? stored + took : stored);
  if (!saved) return -1;
  const int64_t moved = static_cast<int64_t>(run.newkids) + took;
  run.newkids = static_cast<int32_t>(std::clamp<int64_t>(moved, std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<int32_t>::max()));
  return took;
}

}  // namespace

int16_t add_kids(night_run& run, int16_t howmany) {
  return static_cast<int16_t>(add_to_total(run, howmany));
}

namespace {

}  // namespace

// The queue is read in blocks of this many records, up to the most a
// file offset of 32 bits can reach. One block holds a record for every
// player number, so a night's own queue is read in one hold of its lock;
// a larger file (not one a night makes) takes more. Only the pages a read
// fills are touched, so a short queue costs no more memory than it holds.
constexpr uint32_t queue_block_records = 32768;
constexpr uint32_t max_queue_records = std::numeric_limits<uint32_t>::max() / tkrec_size;

std::string mail_text(int32_t kids, int32_t taken) {
  const char* const letter[] = {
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
  for (const char* const& l : letter) {
    if (&l != &letter[0]) out += "\r\n";
    if (l)
      out += l;
    else
      out += str_printf("`2    You are not fit to raise `0%d`2 children by yourself.  %d of", kids,
                        taken);
  }
  return out;
}

namespace {

// Which pass reads the queue: the transfer, which marks the removals of
// each block it reads in the same hold, or the look at a queue an earlier
// night left, which only reads, and says nothing of a queue that is not
// there.
enum class queue_pass { transfer, leftover };

// A record that names a player and children: one the transfer applies.
bool is_removal(const tkrec& t) { return t.unum >= 0 && t.kids > 0; }

// Marks every removal among the block's whole records that is marked
// `from` as `to`, in memory; the number marked.
size_t remark(uint8_t* block, size_t whole, int16_t from, int16_t to) {
  size_t n = 0;
  for (size_t i = 0; i < whole; ++i) {
    uint8_t* at = block + i * tkrec_size;
    tkrec t = decode_tk(at);
    if (!is_removal(t) || t.number != from) continue;
    t.number = to;
    encode_tk(t, at);
    ++n;
  }
  return n;
}

// Writes the block's whole records back over records first.. of the open
// queue in one write; a failure is reported.
bool write_block(night_report& report, const pf::file& q, const std::string& qpath, uint32_t first,
                 const uint8_t* block, size_t whole) {
  if (q.write_at(first * static_cast<uint32_t>(tkrec_size), block, whole * tkrec_size)) return true;
  write_failed(report, qpath, errno);
  return false;
}

// Writes the block's marks (and counts) into the queue under one hold of
// its lock. False when they did not reach the queue (reported).
bool save_marks(night_run& run, const std::string& qpath, uint32_t first, const uint8_t* block,
                size_t whole) {
  const night_lock qhold(run.report, qpath);
  if (!qhold.held()) return false;  // reported
  const auto q = pf::open_file(qpath, pf::open_mode::write);
  if (!q) {
    write_failed(run.report, qpath, errno);
    return false;
  }
  return write_block(run.report, *q, qpath, first, block, whole);
}

// Reads the queue's records from first on (a block) into block under one
// hold of the queue's lock: whole gets the number of whole records read,
// more whether the block after it is to be read too. In the transfer's
// pass the block's queued removals are marked applying in the same hold,
// and `marked` tells whether that reached the queue: a block whose marks
// could not be written is not applied (reported), since a night killed
// while applying it would leave removals the next night knows nothing of.
// False when there is no queue to read (a queue that is there but cannot
// be opened is reported): the pass ends.
bool read_queue_block(night_run& run, const std::string& qpath, queue_pass pass, uint32_t first,
                      uint8_t* block, size_t& whole, bool& more, bool& marked, int& failed_blocks) {
  whole = 0;
  more = false;
  marked = false;
  const bool transfer = pass == queue_pass::transfer;
  night_report& report = run.report;
  const night_lock qhold(report, qpath);
  // Tonight's queue is read only when tonight could start it afresh.
  const bool may_open = qhold.held() && (run.queue_usable || !transfer);
  std::optional<pf::file> q;
  if (may_open) q = pf::open_file(qpath, transfer ? pf::open_mode::read_write : pf::open_mode::read);
  if (!q) {
    const int err = errno;
    if (first == 0 && transfer) {
      // A queue that is there but cannot be read holds removals that
      // are not applied tonight.
      if (may_open && err != ENOENT) read_failed(report, qpath, err);
      status("Nothing to Process");
    } else if (first == 0) {
      // An earlier night's queue that is there but cannot be read may owe
      // letters; a name that is no file (a folder) holds none.
      if (may_open && err != ENOENT && exist(qpath)) read_failed(report, qpath, err);
    } else if (qhold.held()) {
      read_failed(report, qpath, err);
    }
    return false;
  }
  const int64_t qlen = q->length();
  const uint32_t count = std::min(queue_block_records, max_queue_records - first);
  errno = 0;
  const int64_t got = q->read_at(first * tkrec_size, block, count * tkrec_size);
  if (got < 0) {
    // The removals of this block are not applied tonight; the queue's
    // later blocks still are, up to a queue that keeps failing.
    read_failed(report, qpath, str_printf("records from %u on: %s", first, pf::error_text(errno).c_str()));
    more = qlen >= 0 &&
           static_cast<int64_t>(first + count) * static_cast<int64_t>(tkrec_size) < qlen &&
           ++failed_blocks < 3;
  } else {
    whole = static_cast<size_t>(got) / tkrec_size;
    // A whole record the queue's length promised but the read did not
    // give is a removal not applied tonight.
    if (whole < count &&
        static_cast<int64_t>(first + whole + 1) * static_cast<int64_t>(tkrec_size) <= qlen)
      read_failed(report, qpath, "the queue ended before its last record");
    // A full block is followed by another only where the length goes on.
    more = whole == count &&
           (qlen < 0 || static_cast<int64_t>(first + count) * static_cast<int64_t>(tkrec_size) < qlen);
  }
  marked = !transfer || remark(block, whole, tk_mark::queued, tk_mark::applying) == 0 ||
           write_block(report, *q, qpath, first, block, whole);
  q->close();
  return true;
}

// A removal of a block being applied: where its record lies in the
// queue's block, what it asked, and what became of it.
struct applied_removal {
  size_t at = 0;          // record index in the queue's block
  tkrec removal;          // as queued
  int16_t taken = 0;      // the children the player's record gave up
  bool written = false;   // the lowered record is on disk
  int16_t kids_after = 0; // the record's children as lowered
  std::string name;       // the player's name as the log shows it
  int32_t took = 0;       // of them, those the total took
};

// Records of PLAYER.DAT changed through one open under one hold of its
// lock: the records ns[from..] (change gets each one's index in ns), as
// many as the hold's block time allows (one at least), runs of records
// close together read and written in one call each (change_records_in).
// The index after the last one done. Without the lock none is done
// (reported: those changes are not made); a failure of one record is
// reported and leaves it unchanged.
size_t change_records(night_run& run, const std::string& ppath, const std::vector<int16_t>& ns,
                      size_t from, const std::function<bool(size_t, LORD_USER_REC&)>& change,
                      std::vector<rec_changed>& results) {
  results.resize(ns.size());
  const night_lock phold(run.report, ppath);
  if (!phold.held()) return ns.size();
  auto f = pf::open_file(ppath, pf::open_mode::read_write);
  if (!f) {
    // Reported for each record, as each change finds the file closed.
    const int err = errno;
    for (size_t k = from; k < ns.size(); ++k) {
      results[k] = rec_changed{};
      results[k].fault = rec_fault::not_opened;
      results[k].error = err;
      report_change_fault(run, ppath, ns[k], results[k]);
    }
    return ns.size();
  }
  const size_t to = change_records_in(*f, ns, from, phold.block_until(), change, results);
  for (size_t k = from; k < to; ++k) report_change_fault(run, ppath, ns[k], results[k]);
  return to;
}

// Applies a block's removals (marked applying), a part at a time: the
// children taken from the players' records under one hold of PLAYER.DAX,
// then the total grown by what it can take under one hold of ORPHAN.DAX
// (read afresh there, filled in the queue's order), what it could not take
// given back under one more hold of PLAYER.DAX, and the log's lines for
// the part in one append. Each removal's kids become the children that
// stayed in the orphanage (0 when it could not be applied or all of them
// went back); had gets each player's children before the removal.
void apply_removals(night_run& run, const std::string& ppath, std::vector<applied_removal>& removals,
                    int16_t* had) {
  std::vector<int16_t> ns;
  ns.reserve(removals.size());
  for (const applied_removal& a : removals) ns.push_back(a.removal.unum);
  std::vector<rec_changed> results;
  for (size_t from = 0; from < removals.size();) {
    // The children taken from each record, never more than it holds and
    // never below none (a failure is reported: the removal is not applied
    // tonight).
    const size_t to = change_records(
        run, ppath, ns, from,
        [&removals](size_t k, LORD_USER_REC& w) {
          applied_removal& a = removals[k];
          a.taken = std::min<int16_t>(a.removal.kids, std::max<int16_t>(w.kids, 0));
          if (a.taken <= 0) return false;
          w.kids = static_cast<int16_t>(w.kids - a.taken);
          return true;
        },
        results);
    for (size_t k = from; k < to; ++k) {
      applied_removal& a = removals[k];
      a.written = results[k].how == rec_change::written;
      if (!a.written) continue;
      a.kids_after = results[k].record.kids;
      a.name = shown_name(results[k].record);
    }
    int32_t wanted = 0;
    for (size_t k = from; k < to; ++k)
      if (removals[k].written) wanted += removals[k].taken;
    const int32_t took = wanted > 0 ? add_to_total(run, wanted) : 0;
    // Filled in the queue's order: the first removals of the part take the
    // room there is; what the total could not take goes back.
    int32_t room = took < 0 ? 0 : took;
    std::vector<size_t> backs;
    for (size_t k = from; k < to; ++k) {
      applied_removal& a = removals[k];
      if (!a.written) continue;
      had[a.at] = static_cast<int16_t>(a.kids_after + a.taken);
      a.took = std::min<int32_t>(a.taken, room);
      room -= a.took;
      if (a.took < a.taken) backs.push_back(k);
    }
    // The children the total could not take, back to the players'
    // records, so that no child is lost between the two files (a record
    // that did not take them back is reported, with the children it leaves
    // out of both files).
    std::vector<bool> given(to - from, false);
    std::vector<int16_t> back_ns;
    back_ns.reserve(backs.size());
    for (const size_t k : backs) back_ns.push_back(removals[k].removal.unum);
    std::vector<rec_changed> back_results;
    for (size_t b = 0; b < backs.size();) {
      const size_t b_to = change_records(
          run, ppath, back_ns, b,
          [&](size_t i, LORD_USER_REC& w) {
            const applied_removal& a = removals[backs[i]];
            w.kids = static_cast<int16_t>(w.kids + (a.taken - a.took));
            return true;
          },
          back_results);
      for (size_t i = b; i < b_to; ++i) {
        const applied_removal& a = removals[backs[i]];
        given[backs[i] - from] = back_results[i].how == rec_change::written;
        if (!given[backs[i] - from])
          write_failed(run.report, ppath,
                       str_printf("%d children taken from record %d could not be given back",
                                  a.taken - a.took, a.removal.unum));
      }
      b = b_to;
    }
    log_batch lines(run.report);
    for (size_t k = from; k < to; ++k) {
      const applied_removal& a = removals[k];
      if (!a.written) continue;
      const std::string& name = a.name;
      const int nlen = static_cast<int>(name.size());
      if (a.took > 0) {
        const std::string line = str_printf("Took %d kids from %.*s", a.took, nlen, name.c_str());
        lines.add(line);
        status(line);
      }
      // What the total could not take went back to the player, and the
      // log says so: the log's counts are the children that reached the
      // orphanage.
      if (a.took < a.taken && given[k - from])
        lines.add(str_printf("Gave %d kids back to %.*s: %s", a.taken - a.took, nlen, name.c_str(),
                             took < 0 ? "ORPHAN.DAT could not be updated" : "the Orphanage is full"));
    }
    lines.write();
    from = to;
  }
}

// Appends Velmar's letter to player unum's mail file (one of the block's
// letters to LORD's folder, box), all ten lines in one append so that
// another writer of the file cannot come between them; a failure is
// reported.
void send_letter(night_run& run, mail_folder& box, int16_t unum, int32_t kids, int32_t taken) {
  const std::string mail_file = run.files.mail(unum);
  if (!box.add_line(mail_file, mail_text(kids, taken))) write_failed(run.report, mail_file, errno);
}

// Record unum of PLAYER.DAT, read under its lock, as the error log names a
// player ("Alice (player 12)"); kids gets the record's children. False,
// with the text "player 12", when the record could not be read (reported).
bool read_player(night_run& run, int16_t unum, std::string& named, int16_t& kids) {
  named = str_printf("player %d", unum);
  kids = 0;
  const std::string ppath = run.files.player();
  const night_lock phold(run.report, ppath);
  if (!phold.held()) return false;
  const rec_changed c = change_player_locked(run, ppath, unum, [](LORD_USER_REC&) { return false; });
  if (c.how != rec_change::unchanged) return false;
  named = str_printf("%s (player %d)", shown_name(c.record).c_str(), unum);
  kids = c.record.kids;
  return true;
}

// A removal that got no letter, named in ORPHAN.ERR; in the dry run
// (act false) on the screen, as what the night would enter there.
void name_unmailed(night_run& run, const std::string& line, bool act) {
  if (act)
    err_log(run.report, line);
  else
    pl("Would enter in ORPHAN.ERR: " + line);
}

// Player unum as the error log names him (read_player), for a line that
// needs only the name.
std::string named(night_run& run, int16_t unum) {
  std::string who;
  int16_t kids = 0;
  read_player(run, unum, who, kids);
  return who;
}

// The rest of the transfer of a block whose removals are marked applying:
// each one applied, the block marked applied with the children that
// stayed (one hold of the queue's lock), marked mailing (one hold), the
// letters sent, and the block marked mailed (one hold). The letters go out
// only once the mark mailing is in the queue, so that a night killed
// after any of them leaves no removal marked applied whose letter is out:
// the next night sends none twice. A block that could not be marked
// mailing gets no letters, and each removal it held is named in
// ORPHAN.ERR instead.
void transfer_block(night_run& run, const std::string& qpath, const std::string& ppath,
                    uint32_t first, uint8_t* block, size_t whole, int16_t* had) {
  std::vector<size_t> applying;
  for (size_t i = 0; i < whole; ++i) {
    const tkrec removal = decode_tk(block + i * tkrec_size);
    had[i] = 0;
    if (is_removal(removal) && removal.number == tk_mark::applying) applying.push_back(i);
  }
  if (applying.empty()) return;
  // A part at a time, so that what is kept of each removal while it is
  // applied (its player's name among it) stays small however long the
  // queue.
  constexpr size_t part_records = 2048;
  std::vector<applied_removal> part;
  for (size_t p = 0; p < applying.size(); p += part_records) {
    part.clear();
    for (size_t k = p; k < applying.size() && k < p + part_records; ++k) {
      applied_removal a;
      a.at = applying[k];
      a.removal = decode_tk(block + a.at * tkrec_size);
      part.push_back(a);
    }
    apply_removals(run, ppath, part, had);
    for (const applied_removal& a : part) {
      tkrec t = a.removal;
      t.kids = static_cast<int16_t>(a.written ? a.took : 0);
      t.number = tk_mark::applied;
      encode_tk(t, block + a.at * tkrec_size);
    }
  }
  // A failure here leaves the marks applying: the next night, should
  // this one be killed, tells of those removals without a letter.
  save_marks(run, qpath, first, block, whole);
  // A removal that left no child in the orphanage (all given back, or not
  // applied at all) has kids 0: it gets no letter.
  if (remark(block, whole, tk_mark::applied, tk_mark::mailing) == 0) return;
  const bool may_mail = save_marks(run, qpath, first, block, whole);
  // The block's letters: LORD's folder read at most once for them (on a
  // mount without change notifications; data/letters.h).
  mail_folder box(run.files.lord);
  for (size_t i = 0; i < whole; ++i) {
    const tkrec t = decode_tk(block + i * tkrec_size);
    if (!is_removal(t) || t.number != tk_mark::mailing) continue;
    if (may_mail)
      send_letter(run, box, t.unum, had[i], t.kids);
    else
      name_unmailed(run,
                    str_printf("Took %d kids from %s; no letter was sent (TAKE_KID.DAT could not "
                               "be marked)",
                               t.kids, named(run, t.unum).c_str()),
                    true);
  }
  if (!may_mail) return;
  remark(block, whole, tk_mark::mailing, tk_mark::mailed);
  save_marks(run, qpath, first, block, whole);
}

// What a block of an earlier night's queue owes (see settle_old_queue).
// The letters owed are for the removals marked applied: the player's
// record is read for the name and for the children the letter counts (what
// the record holds now and what was taken from it), the records marked
// mailing (one hold), the letters sent and logged, and the records marked
// mailed (one hold), as the transfer does, so that this night, killed on
// the way, leaves marks as true as the transfer's.
void settle_block(night_run& run, const std::string& qpath, uint32_t first, uint8_t* block,
                  size_t whole, bool act) {
  struct owed_letter {
    size_t at;
    int32_t had;
    std::string who;
  };
  std::vector<owed_letter> owed;
  for (size_t i = 0; i < whole; ++i) {
    const tkrec t = decode_tk(block + i * tkrec_size);
    if (!is_removal(t)) continue;
    if (t.number == tk_mark::applying) {
      name_unmailed(run,
                    str_printf("An earlier night's removal of %d kids from %s may or may not have "
                               "been applied; no letter was sent",
                               t.kids, named(run, t.unum).c_str()),
                    act);
    } else if (t.number == tk_mark::mailing) {
      name_unmailed(run,
                    str_printf("An earlier night took %d kids from %s; its letter may not have "
                               "been sent",
                               t.kids, named(run, t.unum).c_str()),
                    act);
    } else if (t.number == tk_mark::applied) {
      std::string who;
      int16_t now = 0;
      if (read_player(run, t.unum, who, now))
        owed.push_back({i, std::max<int32_t>(now, 0) + t.kids, who});
      else
        name_unmailed(run, str_printf("An earlier night took %d kids from %s; its letter was not sent "
                                 "(PLAYER.DAT could not be read)",
                                 t.kids, who.c_str()),
                      act);
    }
  }
  if (owed.empty()) return;
  const auto taken_of = [&](const owed_letter& o) { return decode_tk(block + o.at * tkrec_size); };
  const auto mark_owed = [&](int16_t mark) {
    for (const owed_letter& o : owed) {
      tkrec t = taken_of(o);
      t.number = mark;
      encode_tk(t, block + o.at * tkrec_size);
    }
  };
  if (!act) {
    for (const owed_letter& o : owed) {
      const tkrec t = taken_of(o);
      pl(str_printf("`6Would send the letter of an earlier night's removal to MAIL%d.DAT: %d of %d kids",
                    t.unum, t.kids, o.had));
    }
    return;
  }
  mark_owed(tk_mark::mailing);
  const bool may_mail = save_marks(run, qpath, first, block, whole);
  // The block's letters: LORD's folder read at most once for them (on a
  // mount without change notifications; data/letters.h).
  mail_folder box(run.files.lord);
  for (const owed_letter& o : owed) {
    const tkrec t = taken_of(o);
    if (!may_mail) {
      name_unmailed(run, str_printf("An earlier night took %d kids from %s; its letter was not sent "
                               "(TAKE_KID.DAT could not be marked)",
                               t.kids, o.who.c_str()),
                    true);
      continue;
    }
    send_letter(run, box, t.unum, o.had, t.kids);
    log(run.report, str_printf("Sent %s the letter of an earlier night's removal of %d kids", o.who.c_str(),
                   t.kids));
  }
  if (!may_mail) return;
  mark_owed(tk_mark::mailed);
  save_marks(run, qpath, first, block, whole);
}

}  // namespace

void settle_old_queue(night_run& run, bool act) {
  const std::string qpath = run.files.queue();
  const auto block = std::make_unique_for_overwrite<uint8_t[]>(queue_block_records * tkrec_size);
  int failed_blocks = 0;
  for (uint32_t first = 0; first < max_queue_records; first += queue_block_records) {
    size_t whole = 0;
    bool more = false;
    bool marked = false;
    if (!read_queue_block(run, qpath, queue_pass::leftover, first, block.get(), whole, more,
                          marked, failed_blocks))
      return;
    settle_block(run, qpath, first, block.get(), whole, act);
    if (!more) break;
  }
}

// Applies the night's queue. Each whole record names a player and a number
// of children; records with a negative player number or no children are
// skipped. The queue is read a block of records at a time under its lock,
// and the records are applied outside that hold, so that no hold of the
// queue's lock grows with the night; each block costs four holds in all
// (its read and the marks applying, applied, mailing and mailed), whatever
// its size. The player's record is read and written back under one hold of
// the PLAYER.DAT lock, and no more children are taken than the record
// holds. Only after the record was written do the total and the log grow,
// by what was taken: a record that could not be read or written changes
// nothing. A block whose mark applying could not be written is not applied
// (reported).
void take_kids(night_run& run) {
  read_kids(run);
  const std::string qpath = run.files.queue();
  const std::string ppath = run.files.player();
  const auto block = std::make_unique_for_overwrite<uint8_t[]>(queue_block_records * tkrec_size);
  const auto had = std::make_unique_for_overwrite<int16_t[]>(queue_block_records);
  int failed_blocks = 0;
  for (uint32_t first = 0; first < max_queue_records; first += queue_block_records) {
    size_t whole = 0;
    bool more = false;
    bool marked = false;
    if (!read_queue_block(run, qpath, queue_pass::transfer, first, block.get(), whole, more,
                          marked, failed_blocks))
      return;
    if (marked) transfer_block(run, qpath, ppath, first, block.get(), whole, had.get());
    if (!more) break;
  }
}

}  // namespace orph
