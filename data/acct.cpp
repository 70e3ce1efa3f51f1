#include "data/acct.h"

#include <errno.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "data/test_hooks.h"
#include "platform/base/bytes.h"
#include "platform/base/record.h"
#include "platform/dirindex.h"
#include "platform/file.h"
#include "platform/resolve.h"

namespace orph {

namespace {

// The highest record number an account's place can hold.
constexpr int32_t last_recnum = 32767;

}  // namespace

namespace {

// VELMAR.USR's record, one row per field in the order of the image.
#define AC(m) fld<&acctrec::m>(#m, acct_off::m)
constexpr std::array acct_fields{
    AC(pname), AC(misc1), AC(unum),   AC(usernum), AC(ontoday), AC(bribe),
    AC(protheus), AC(adopt), AC(extrai1), AC(gold), AC(extral), AC(res),
};
#undef AC
static_assert(tiles(acct_fields, acctrec_size));

}  // namespace

void encode_acct(const acctrec& a, uint8_t* o) { encode_fields<acct_fields>(a, o); }

acctrec decode_acct(const uint8_t* in) {
  acctrec a;
  decode_fields<acct_fields>(a, in);
  return a;
}

namespace {

// Records read per call when the file is read from the start: large
// blocks, so that a scan costs a few calls and not one per record.
constexpr size_t block_records = 512;

// Where each account number's first record lies, from one read of the
// whole file. It stands only while a change watch on the file has seen no
// write, truncation, replacement or removal since it was built, and every
// hit is read again (under the caller's lock) before it is believed.
struct acct_index {
  bool valid = false;
  std::string dos_path;  // the name it was built for
  std::string native;    // the file it was built from, as watched
  pf::change_watch watch;
  std::vector<int16_t> first = std::vector<int16_t>(65536, -1);  // by unum + 32768
  int32_t records = 0;   // whole records indexed (at most last_recnum + 1)

  int16_t& at(int16_t unum) { return first[static_cast<size_t>(unum + 32768)]; }
  void drop() {
    valid = false;
    watch.disarm();
  }
};

acct_index& index() {
  static acct_index idx;
  return idx;
}

// No account: cleared (gold 0, so it can never pass for a fund), with the
// number of records looked at as its place.
acct_look not_found(acct_found how, int32_t scanned, int error = 0) {
  acct_look look;
  look.how = how;
  look.recnum = static_cast<int16_t>(scanned > last_recnum ? last_recnum : scanned);
  look.error = error;
  return look;
}

// Reads the file from the start in large blocks. With `build`, every
// record goes into the index; otherwise the read stops at the first match.
acct_look scan(const pf::file& f, int16_t unum, bool build) {
  acct_index& idx = index();
  if (build) std::fill(idx.first.begin(), idx.first.end(), int16_t{-1});
  constexpr size_t buf_size = block_records * acctrec_size;
  const auto buf = std::make_unique_for_overwrite<uint8_t[]>(buf_size);  // read into before use
  int32_t n = 0;
  acct_look hit = not_found(acct_found::none, 0);
  while (n <= last_recnum) {
    const int64_t read = f.read_at(static_cast<uint32_t>(n) * acctrec_size, buf.get(), buf_size);
    if (read < 0) return not_found(acct_found::failed, n, errno);
    const size_t whole = static_cast<size_t>(read) / acctrec_size;
    for (size_t i = 0; i < whole && n <= last_recnum; ++i, ++n) {
      const uint8_t* rec = buf.get() + i * acctrec_size;
      const int16_t owner = get_i16(rec + acct_off::unum);
      if (build && idx.at(owner) < 0) idx.at(owner) = static_cast<int16_t>(n);
      if (hit.how != acct_found::found && owner == unum) {
        hit = {acct_found::found, decode_acct(rec), static_cast<int16_t>(n), 0};
        if (!build) break;
      }
    }
    if ((hit.how == acct_found::found && !build) || whole < block_records) break;
  }
  if (build) idx.records = n;
  return hit.how == acct_found::found ? hit : not_found(acct_found::none, n);
}

// The answer from a standing index; nullopt when the index does not stand
// or its hit did not read back as the record it named. While the index
// stands, the file is the regular file it was built from: a hit reads the
// one record through the hold's open, a miss reads nothing.
//
// The change watch is asked once a hold: once the index was found standing
// or built under this hold of the lock, no program that keeps to the lock
// can change the file until the hold ends, and this program's own
// write-backs keep every account number where it was. Asked at every
// lookup, a watch kept by the file's stamp (FUSE and network mounts) would
// answer "changed" for two seconds after each of the hold's own bribes,
// and the whole file would be read again for every player.
std::optional<acct_look> from_index(accounts_open& a, int16_t unum) {
  acct_index& idx = index();
  if (!idx.valid || idx.dos_path != a.path) return std::nullopt;
  if (!a.index_seen && idx.watch.changed()) {
    idx.drop();
    return std::nullopt;
  }
  a.index_seen = true;
  const pf::file& f = *a.f;
  const int16_t rec = idx.at(unum);
  if (rec < 0) return not_found(acct_found::none, idx.records);
  uint8_t buf[acctrec_size];
  if (f.read_at(static_cast<uint32_t>(rec) * acctrec_size, buf, sizeof buf) !=
          static_cast<int64_t>(sizeof buf) ||
      get_i16(buf + acct_off::unum) != unum) {
    idx.drop();
    return std::nullopt;
  }
  return acct_look{acct_found::found, decode_acct(buf), rec, 0};
}

}  // namespace

accounts_open open_accounts(const std::string& path, bool for_writing) {
  accounts_open a;
  a.path = path;
  if (for_writing) {
    a.f = pf::open_file(path, pf::open_mode::read_write);
    if (a.f) {
      a.writable = true;
      return a;
    }
    // A file that may be read but not written still tells who has a
    // fund; its write-backs fail with the reason the open gave.
    a.write_error = errno;
    if (a.write_error == ENOENT) {
      a.error = ENOENT;
      return a;
    }
  }
  a.f = pf::open_file(path, pf::open_mode::read);
  if (!a.f) a.error = errno;
  return a;
}

// Found: the record and its number. Not found: a cleared account and the
// number of records looked at. A short trailing record is never looked at,
// and the search ends at record 32767, the last one a place can name.
//
// The answer comes from the index when it stands; otherwise the file is
// read from the start and the index built in that read, with the change
// watch (notifications, or the file's stamp on FUSE and network mounts)
// armed before it so that a change made during the read is not missed.
// Where no watch can be had the file is only scanned, in large blocks.
acct_look lookup_account(accounts_open& a, int16_t unum) {
  if (!a.f) return not_found(acct_found::missing, 0, a.error);
  if (auto hit = from_index(a, unum)) return *hit;
  acct_index& idx = index();
  idx.drop();
  a.index_seen = false;
  // The index is built in this read, its watch armed before it.
  const std::string native = pf::resolve_path(a.path);
  const bool build = idx.watch.arm(native);
  const acct_look result = scan(*a.f, unum, build);
  if (result.how == acct_found::failed) {
    idx.drop();
    return result;
  }
  if (build) {
    idx.dos_path = a.path;
    idx.native = native;
    idx.valid = true;
    a.index_seen = true;
  }
  return result;
}

// Only a record that lies wholly within the file is written: the account
// file is never made longer here. Writing a record back with the account
// number the index has for it leaves the index standing: the change
// notifications of this write are cleared (those of the close at
// close_accounts), the others seen before it drop the index. (A program
// that wrote the file while this one holds its lock would go unseen in
// that moment; the lock is there to keep it out.)
acct_saved save_account(accounts_open& a, const acctrec& account, int16_t recnum) {
  if (recnum < 0) return {acct_save::not_in_file, 0};
  if (!a.f) return {acct_save::not_opened, a.error};
  if (!a.writable) return {acct_save::not_opened, a.write_error};
  // The hold keeps other programs out and a write-back never makes the
  // file longer: its length stays what the first write-back found.
  if (a.length < 0) a.length = a.f->length();
  const int64_t length = a.length;
  const uint32_t offset = static_cast<uint32_t>(recnum) * acctrec_size;
  if (length < 0 || static_cast<int64_t>(offset) + static_cast<int64_t>(acctrec_size) > length)
    return {acct_save::not_in_file, 0};
  acct_index& idx = index();
  const bool keep = idx.valid && idx.dos_path == a.path && (a.index_seen || !idx.watch.changed()) &&
                    idx.at(account.unum) == recnum;
  uint8_t buf[acctrec_size];
  encode_acct(account, buf);
  const bool ok = a.f->write_at(offset, buf, sizeof buf);
  const int err = errno;
  if (keep && ok) {
    idx.watch.clear();
    a.wrote = true;
  } else {
    idx.drop();
  }
  return ok ? acct_saved{} : acct_saved{acct_save::failed, err};
}

void close_accounts(accounts_open& a) {
  if (!a.f) return;
  a.f->close();
  a.f.reset();
  // The close of a file written to is a change of its own: cleared while
  // the index stands on this program's writes alone.
  acct_index& idx = index();
  if (a.wrote && idx.valid && idx.dos_path == a.path) idx.watch.clear();
  a.wrote = false;
}

acct_look lookup_acct_locked(const std::string& path, int16_t unum) {
  accounts_open a = open_accounts(path, false);
  const acct_look look = lookup_account(a, unum);
  close_accounts(a);
  return look;
}

acct_saved save_acct_locked(const std::string& path, const acctrec& account, int16_t recnum) {
  if (recnum < 0) return {acct_save::not_in_file, 0};
  accounts_open a;
  a.path = path;
  a.f = pf::open_file(path, pf::open_mode::write);
  if (!a.f) return {acct_save::not_opened, errno};
  a.writable = true;
  const acct_saved saved = save_account(a, account, recnum);
  close_accounts(a);
  return saved;
}

bool acct_indexed(const std::string& path) {
  acct_index& idx = index();
  return idx.valid && idx.dos_path == path && !idx.watch.changed();
}

}  // namespace orph
