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
int16_t add_kids(night_run& run, int16_t howmany) {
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
  const int32_t took = howmany <= 0 ? 0 : std::min<int32_t>(howmany, room);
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
  return static_cast<int16_t>(took);
}

namespace {

// Gives children taken from a player back to his record, when the total
// could not take them: the record read, raised and written back under one
// hold of the PLAYER.DAT lock, so no child is lost between the two files.
// True when the record took them back; a failure is reported, and so are
// the children it leaves out of both files.
bool give_back(night_run& run, const std::string& ppath, int16_t unum, int16_t kids) {
  const night_lock hold(run.report, ppath);
  const bool back = hold.held() && change_player_locked(run, ppath, unum, [kids](LORD_USER_REC& w) {
                                     w.kids = static_cast<int16_t>(w.kids + kids);
                                     return true;
                                   }).how == rec_change::written;
  if (!back)
    write_failed(run.report, ppath, str_printf("%d children taken from record %d could not be given back",
                                   kids, unum));
  return back;
}

// What a removal took from a player's record: the children taken, and the
// record as lowered, when it is on disk.
struct record_taken {
  int16_t taken = 0;
  bool written = false;
  LORD_USER_REC record;
};

// Takes up to removal.kids children from record removal.unum of PLAYER.DAT,
// under the hold of its lock the caller has: the record read, lowered and
// written back through one open, never below none (a failure is reported:
// the queued removal is not applied tonight).
record_taken take_from_record(night_run& run, const std::string& ppath, const tkrec& removal) {
  record_taken out;
  const rec_changed c = change_player_locked(run, ppath, removal.unum, [&](LORD_USER_REC& w) {
    out.taken = std::min<int16_t>(removal.kids, std::max<int16_t>(w.kids, 0));
    if (out.taken <= 0) return false;
    w.kids = static_cast<int16_t>(w.kids - out.taken);
    return true;
  });
  out.written = c.how == rec_change::written;
  out.record = c.record;
  return out;
}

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

// Applies the queued removal: the children taken from the player's record
// under one hold of its lock, then the total and the log grown by what
// reached the orphanage, and what it could not take given back. Returns
// the children that stayed in the orphanage (0 when the removal could not
// be applied or all of them went back); had gets the player's children
// before the removal.
int16_t apply_removal(night_run& run, const std::string& ppath, const tkrec& removal,
                      int16_t& had) {
  had = 0;
  record_taken r;
  {
    const night_lock phold(run.report, ppath);
    if (!phold.held()) return 0;  // reported: the removal is not applied
    r = take_from_record(run, ppath, removal);
  }
  if (!r.written) return 0;
  const int16_t taken = r.taken;
  // The record as lowered, with what was taken from it.
  had = static_cast<int16_t>(r.record.kids + taken);

  const int16_t took = add_kids(run, taken);
  const std::string name = shown_name(r.record);  // as the log shows it
  const int nlen = static_cast<int>(name.size());
  if (took > 0) {
    const std::string line = str_printf("Took %d kids from %.*s", took, nlen, name.c_str());
    log(run.report, line);
    status(line);
  }
  if (took == taken) return took;
  // What the total could not take goes back to the player, and the log
  // says so: the log's counts are the children that reached the
  // orphanage.
  const int16_t back = static_cast<int16_t>(took < 0 ? taken : taken - took);
  const char* why = took < 0 ? "ORPHAN.DAT could not be updated" : "the Orphanage is full";
  if (give_back(run, ppath, removal.unum, back))
    log(run.report, str_printf("Gave %d kids back to %.*s: %s", back, nlen, name.c_str(), why));
  return std::max<int16_t>(took, 0);
}

// Appends Velmar's letter to player unum's mail file, all ten lines in one
// append so that another writer of the file cannot come between them; a
// failure is reported.
void send_letter(night_run& run, int16_t unum, int32_t kids, int32_t taken) {
  const std::string mail_file = run.files.mail(unum);
  if (!add_line(mail_file, mail_text(kids, taken))) write_failed(run.report, mail_file, errno);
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
  size_t applied = 0;
  for (size_t i = 0; i < whole; ++i) {
    uint8_t* at = block + i * tkrec_size;
    tkrec removal = decode_tk(at);
    if (!is_removal(removal) || removal.number != tk_mark::applying) continue;
    removal.kids = apply_removal(run, ppath, removal, had[i]);
    removal.number = tk_mark::applied;
    encode_tk(removal, at);
    ++applied;
  }
  if (applied == 0) return;
  // A failure here leaves the marks applying: the next night, should
  // this one be killed, tells of those removals without a letter.
  save_marks(run, qpath, first, block, whole);
  // A removal that left no child in the orphanage (all given back, or not
  // applied at all) has kids 0: it gets no letter.
  if (remark(block, whole, tk_mark::applied, tk_mark::mailing) == 0) return;
  const bool may_mail = save_marks(run, qpath, first, block, whole);
  for (size_t i = 0; i < whole; ++i) {
    const tkrec t = decode_tk(block + i * tkrec_size);
    if (!is_removal(t) || t.number != tk_mark::mailing) continue;
    if (may_mail)
      send_letter(run, t.unum, had[i], t.kids);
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
  for (const owed_letter& o : owed) {
    const tkrec t = taken_of(o);
    if (!may_mail) {
      name_unmailed(run, str_printf("An earlier night took %d kids from %s; its letter was not sent "
                               "(TAKE_KID.DAT could not be marked)",
                               t.kids, o.who.c_str()),
                    true);
      continue;
    }
    send_letter(run, t.unum, o.had, t.kids);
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
