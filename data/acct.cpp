#include "data/acct.h"

#include <errno.h>

#include <cstring>
#include <memory>
#include <vector>

#include "console/color.h"
#include "platform/base/format.h"
#include "platform/base/bytes.h"
#include "platform/base/record.h"
#include "platform/base/shown.h"
#include "data/config.h"
#include "data/lock.h"
#include "data/report.h"
#include "data/test_hooks.h"
#include "data/textfile.h"
#include "platform/dirindex.h"
#include "platform/file.h"
#include "platform/path.h"

namespace orph {

acctrec player;
int16_t acct_recnum = 0;
int16_t lordnum = 0;

namespace {

// The highest record number acct_recnum can hold.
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

void encode_acct(const acctrec& a, uint8_t* o) { encode_fields(acct_fields, a, o); }

acctrec decode_acct(const uint8_t* in) {
  acctrec a;
  decode_fields(acct_fields, a, in);
  return a;
}

std::string acct_file() { return dir_file(config.or_dir, "VELMAR.USR"); }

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

void set_not_found(int32_t scanned) {
  player = acctrec{};
  acct_recnum = static_cast<int16_t>(scanned > last_recnum ? last_recnum : scanned);
}

// Reads the file from the start in large blocks. With `build`, every
// record goes into the index; otherwise the read stops at the first match.
// Fills player and acct_recnum as lookup_acct_locked() promises; a read that
// fails answers `failed` (errno kept), with player cleared.
acct_lookup scan(const pf::file& f, bool build) {
  acct_index& idx = index();
  if (build) std::fill(idx.first.begin(), idx.first.end(), int16_t{-1});
  constexpr size_t buf_size = block_records * acctrec_size;
  const auto buf = std::make_unique_for_overwrite<uint8_t[]>(buf_size);  // read into before use
  int32_t n = 0;
  int32_t hit = -1;
  acctrec found;
  while (n <= last_recnum) {
    const int64_t read = f.read_at(static_cast<uint32_t>(n) * acctrec_size, buf.get(), buf_size);
    if (read < 0) {
      const int err = errno;
      set_not_found(n);
      errno = err;
      return acct_lookup::failed;
    }
    const size_t whole = static_cast<size_t>(read) / acctrec_size;
    for (size_t i = 0; i < whole && n <= last_recnum; ++i, ++n) {
      const uint8_t* rec = buf.get() + i * acctrec_size;
      const int16_t unum = get_i16(rec + acct_off::unum);
      if (build && idx.at(unum) < 0) idx.at(unum) = static_cast<int16_t>(n);
      if (hit < 0 && unum == lordnum) {
        hit = n;
        found = decode_acct(rec);
        if (!build) break;
      }
    }
    if ((hit >= 0 && !build) || whole < block_records) break;
  }
  if (build) idx.records = n;
  if (hit < 0) {
    set_not_found(n);
    return acct_lookup::none;
  }
  player = found;
  acct_recnum = static_cast<int16_t>(hit);
  return acct_lookup::found;
}

// The answer from a standing index: true when it could be given (found or
// not, in *found); false when the index does not stand or its hit did not
// read back as the record it named. While the index stands, the file is the
// regular file it was built from: a hit opens it by the path watched and
// reads the one record, a miss opens nothing.
bool from_index(const std::string& path, bool* found) {
  acct_index& idx = index();
  if (!idx.valid || idx.dos_path != path) return false;
  if (idx.watch.changed()) {
    idx.drop();
    return false;
  }
  const int16_t rec = idx.at(lordnum);
  if (rec < 0) {
    set_not_found(idx.records);
    *found = false;
    return true;
  }
  uint8_t buf[acctrec_size];
  const auto f = pf::open_native(idx.native, pf::open_mode::read);
  if (!f ||
      f->read_at(static_cast<uint32_t>(rec) * acctrec_size, buf, sizeof buf) !=
          static_cast<int64_t>(sizeof buf) ||
      get_i16(buf + acct_off::unum) != lordnum) {
    idx.drop();
    return false;
  }
  player = decode_acct(buf);
  acct_recnum = rec;
  *found = true;
  return true;
}

}  // namespace

// Finds the first whole record with unum == lordnum. Found: player holds
// the record, acct_recnum its number. Not found: player is cleared (gold 0,
// so it can never pass for a fund) and acct_recnum is the number of records
// looked at. A short trailing record is never looked at, and the search
// ends at record 32767, the last one acct_recnum can name. A missing file
// stops the program (status 1) after the message, releasing every lock.
//
// The answer comes from the index when it stands; otherwise the file is
// read from the start and the index built in that read, with the change
// watch (notifications, or the file's stamp on FUSE and network mounts)
// armed before it so that a change made during the read is not missed.
// Where no watch can be had the file is only scanned, in large blocks.
acct_lookup lookup_acct_locked() {
  const std::string path = acct_file();
  bool hit = false;
  if (from_index(path, &hit)) return hit ? acct_lookup::found : acct_lookup::none;
  auto f = pf::open_file(path, pf::open_mode::read);
  if (!f) {
    const int err = errno;
    const std::string msg = str_printf("User File Not Found!   (%s)", shown_text(path).c_str());
    err_log(msg);
    pl(msg);
    stop_cause(path, err);
    stop_program(1);
  }
  acct_index& idx = index();
  idx.drop();
  // The index is built in this read, its watch armed before it.
  const std::string native = pf::resolve_path(path);
  const bool build = idx.watch.arm(native);
  const acct_lookup result = scan(*f, build);
  if (result == acct_lookup::failed) {
    const int err = errno;
    idx.drop();
    read_failed(path, err);
    return result;
  }
  if (build) {
    idx.dos_path = path;
    idx.native = native;
    idx.valid = true;
  }
  return result;
}

// Writes player over record acct_recnum, only when that whole record lies
// within the file: the account file is never made longer here. A write
// that does not happen is a failed write (data/report.h). Writing a
// record back with the account number the index has for it leaves the
// index standing: the change notifications of this write are cleared, the
// others seen before it drop the index. (A program that wrote the file
// while this one holds its lock would go unseen in that moment; the lock
// is there to keep it out.)
bool save_acct_locked() {
  if (acct_recnum < 0) return false;
  const std::string path = acct_file();
  auto f = pf::open_file(path, pf::open_mode::write);
  if (!f) {
    write_failed(path, errno);
    return false;
  }
  const int64_t length = f->length();
  const uint32_t offset = static_cast<uint32_t>(acct_recnum) * acctrec_size;
  if (length < 0 || static_cast<int64_t>(offset) + static_cast<int64_t>(acctrec_size) > length) {
    write_failed(path, "the account's record is no longer in the file");
    return false;
  }
  acct_index& idx = index();
  const bool keep = idx.valid && idx.dos_path == path && !idx.watch.changed() &&
                    idx.at(player.unum) == acct_recnum;
  uint8_t buf[acctrec_size];
  encode_acct(player, buf);
  const bool ok = f->write_at(offset, buf, sizeof buf);
  const int err = errno;
  f->close();
  if (keep && ok)
    idx.watch.clear();
  else
    idx.drop();
  if (!ok) write_failed(path, err);
  return ok;
}

bool acct_indexed() {
  acct_index& idx = index();
  return idx.valid && idx.dos_path == acct_file() && !idx.watch.changed();
}

}  // namespace orph
