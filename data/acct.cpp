#include "data/acct.h"

#include <cstring>

#include "console/color.h"
#include "platform/base/format.h"
#include "platform/base/bytes.h"
#include "data/config.h"
#include "data/lock.h"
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
  put_chars(o + 0, a.pname);
  put_chars(o + 31, a.misc1);
  put_i16(o + 81, a.unum);
  put_i16(o + 83, a.usernum);
  put_i16(o + 85, a.ontoday);
  put_i16(o + 87, a.bribe);
  put_i16(o + 89, a.protheus);
  put_i16(o + 91, a.adopt);
  put_i16(o + 93, a.extrai1);
  put_u32(o + 95, a.gold);
  put_u32(o + 99, a.extral);
  put_chars(o + 103, a.res);
}

acctrec decode_acct(const uint8_t* in) {
  acctrec a;
  get_chars(in + 0, a.pname);
  get_chars(in + 31, a.misc1);
  a.unum = get_i16(in + 81);
  a.usernum = get_i16(in + 83);
  a.ontoday = get_i16(in + 85);
  a.bribe = get_i16(in + 87);
  a.protheus = get_i16(in + 89);
  a.adopt = get_i16(in + 91);
  a.extrai1 = get_i16(in + 93);
  a.gold = get_u32(in + 95);
  a.extral = get_u32(in + 99);
  get_chars(in + 103, a.res);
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
    const std::string msg = str_printf("User File Not Found!   (%s)", path.c_str());
    err_log(msg);
    pl(msg);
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
// within the file: the account file is never made longer here.
bool save_acct_locked() {
  if (acct_recnum < 0) return false;
  auto f = pf::open_file(acct_file(), pf::open_mode::write);
  if (!f) return false;
  const int64_t length = f->length();
  const uint32_t offset = static_cast<uint32_t>(acct_recnum) * acctrec_size;
  if (length < 0 || static_cast<int64_t>(offset) + static_cast<int64_t>(acctrec_size) > length)
    return false;
  uint8_t buf[acctrec_size];
  encode_acct(player, buf);
  return f->write_at(offset, buf, sizeof buf);
}

bool find_acct() {
  const std::string path = acct_file();
  get_access_hard(path);
  const bool found = find_acct_locked();
  unlock_file(path);
  return found;
}

bool save_acct() {
  const std::string path = acct_file();
  get_access_hard(path);
  const bool ok = save_acct_locked();
  unlock_file(path);
  return ok;
}

}  // namespace orph
