#include "data/acct.h"

#include <errno.h>

#include <cstring>

#include "console/color.h"
#include "platform/base/format.h"
#include "platform/base/bytes.h"
#include "data/config.h"
#include "data/lock.h"
#include "data/report.h"
#include "data/textfile.h"
#include "platform/file.h"

namespace orph {

acctrec player;
int16_t acct_recnum = 0;
int16_t lordnum = 0;

namespace {

// The highest record number acct_recnum can hold.
constexpr int32_t last_recnum = 32767;

}  // namespace

void encode_acct(const acctrec& a, uint8_t* o) {
  put_chars(o + acct_off::pname, a.pname);
  put_chars(o + acct_off::misc1, a.misc1);
  put_i16(o + acct_off::unum, a.unum);
  put_i16(o + acct_off::usernum, a.usernum);
  put_i16(o + acct_off::ontoday, a.ontoday);
  put_i16(o + acct_off::bribe, a.bribe);
  put_i16(o + acct_off::protheus, a.protheus);
  put_i16(o + acct_off::adopt, a.adopt);
  put_i16(o + acct_off::extrai1, a.extrai1);
  put_u32(o + acct_off::gold, a.gold);
  put_u32(o + acct_off::extral, a.extral);
  put_chars(o + acct_off::res, a.res);
}

acctrec decode_acct(const uint8_t* in) {
  acctrec a;
  get_chars(in + acct_off::pname, a.pname);
  get_chars(in + acct_off::misc1, a.misc1);
  a.unum = get_i16(in + acct_off::unum);
  a.usernum = get_i16(in + acct_off::usernum);
  a.ontoday = get_i16(in + acct_off::ontoday);
  a.bribe = get_i16(in + acct_off::bribe);
  a.protheus = get_i16(in + acct_off::protheus);
  a.adopt = get_i16(in + acct_off::adopt);
  a.extrai1 = get_i16(in + acct_off::extrai1);
  a.gold = get_u32(in + acct_off::gold);
  a.extral = get_u32(in + acct_off::extral);
  get_chars(in + acct_off::res, a.res);
  return a;
}

std::string acct_file() { return dir_file(config.or_dir, "VELMAR.USR"); }

// Scans the whole records from the first for unum == lordnum. Found: player
// holds the record, acct_recnum its number. Not found: player is cleared
// (gold 0, so it can never pass for a fund) and acct_recnum is the number of
// records scanned. A short trailing record is never looked at, and the scan
// stops at record 32767, the last one acct_recnum can name. A missing file
// stops the program (status 1) after the message, releasing every lock.
bool find_acct_locked() {
  const std::string path = acct_file();
  auto f = pf::open_file(path, pf::open_mode::read);
  if (!f) {
    const int err = errno;
    const std::string msg = str_printf("User File Not Found!   (%s)", path.c_str());
    err_log(msg);
    pl(msg);
    stop_cause(path, err);
    stop_program(1);
  }
  int32_t n = 0;
  for (; n <= last_recnum; ++n) {
    uint8_t buf[acctrec_size];
    const uint32_t offset = static_cast<uint32_t>(n) * acctrec_size;
    if (f->read_at(offset, buf, sizeof buf) != sizeof buf) break;
    const acctrec a = decode_acct(buf);
    if (a.unum == lordnum) {
      player = a;
      acct_recnum = static_cast<int16_t>(n);
      return true;
    }
  }
  player = acctrec{};
  acct_recnum = static_cast<int16_t>(n > last_recnum ? last_recnum : n);
  return false;
}

// Writes player over record acct_recnum, only when that whole record lies
// within the file: the account file is never made longer here. A write
// that does not happen is a failed write (data/report.h).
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
  uint8_t buf[acctrec_size];
  encode_acct(player, buf);
  if (f->write_at(offset, buf, sizeof buf)) return true;
  write_failed(path, errno);
  return false;
}

bool find_acct() {
  const std::string path = acct_file();
  const file_lock hold(path);
  return find_acct_locked();
}

bool save_acct() {
  const std::string path = acct_file();
  const file_lock hold(path);
  return save_acct_locked();
}

}  // namespace orph
