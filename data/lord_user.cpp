#include "data/lord_user.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/base/bytes.h"
#include "data/config.h"
#include "data/lock.h"
#include "data/report.h"
#include "platform/file.h"

namespace orph {

LORD_USER_REC warrior;

void encode_warrior(const LORD_USER_REC& w, uint8_t* o) {
  put_i8(o + lu_off::lnames, w.lnames);
  put_chars(o + lu_off::names, w.names);
  put_i8(o + lu_off::lreal_names, w.lreal_names);
  put_chars(o + lu_off::real_names, w.real_names);
  put_i16(o + lu_off::hit_points, w.hit_points);
  put_i16(o + lu_off::bad, w.bad);
  put_i16(o + lu_off::rate, w.rate);
  put_i16(o + lu_off::hit_max, w.hit_max);
  put_i16(o + lu_off::weapon_num, w.weapon_num);
  put_i8(o + lu_off::lweapon, w.lweapon);
  put_chars(o + lu_off::weapon, w.weapon);
  put_i16(o + lu_off::seen_master, w.seen_master);
  put_i16(o + lu_off::fights_left, w.fights_left);
  put_i16(o + lu_off::human_left, w.human_left);
  put_i32(o + lu_off::gold, w.gold);
  put_i32(o + lu_off::bank, w.bank);
  put_i16(o + lu_off::def, w.def);
  put_i16(o + lu_off::strength, w.strength);
  put_i16(o + lu_off::charm, w.charm);
  put_i16(o + lu_off::seen_dragon, w.seen_dragon);
  put_i16(o + lu_off::seen_violet, w.seen_violet);
  put_i16(o + lu_off::level, w.level);
  put_u16(o + lu_off::time, w.time);
  put_i8(o + lu_off::larm, w.larm);
  put_chars(o + lu_off::arm, w.arm);
  put_i16(o + lu_off::arm_num, w.arm_num);
  put_i8(o + lu_off::dead, w.dead);
  put_i8(o + lu_off::inn, w.inn);
  put_i16(o + lu_off::gem, w.gem);
  put_i32(o + lu_off::exp, w.exp);
  put_i8(o + lu_off::sex, w.sex);
  put_i8(o + lu_off::seen_bard, w.seen_bard);
  put_i16(o + lu_off::last_alive_time, w.last_alive_time);
  put_i16(o + lu_off::lays, w.lays);
  put_i16(o + lu_off::why, w.why);
  o[lu_off::on_now] = w.on_now;
  put_i16(o + lu_off::m_time, w.m_time);
  put_i8(o + lu_off::ltime_on, w.ltime_on);
  put_chars(o + lu_off::time_on, w.time_on);
  put_i8(o + lu_off::mclass, w.mclass);
  put_i16(o + lu_off::extra, w.extra);
  put_i8(o + lu_off::llove, w.llove);
  put_chars(o + lu_off::love, w.love);
  put_i16(o + lu_off::married, w.married);
  put_i16(o + lu_off::kids, w.kids);
  put_i16(o + lu_off::king, w.king);
  put_i8(o + lu_off::skillw, w.skillw);
  put_i8(o + lu_off::skillm, w.skillm);
  put_i8(o + lu_off::skillt, w.skillt);
  put_i8(o + lu_off::levelw, w.levelw);
  put_i8(o + lu_off::levelm, w.levelm);
  put_i8(o + lu_off::levelt, w.levelt);
  o[lu_off::inn_random] = w.inn_random;
  put_i16(o + lu_off::married_to, w.married_to);
  put_i32(o + lu_off::v1, w.v1);
  put_i16(o + lu_off::v2, w.v2);
  put_i16(o + lu_off::v3, w.v3);
  o[lu_off::v4] = w.v4;
  put_i8(o + lu_off::v5, w.v5);
  put_i8(o + lu_off::new_stat1, w.new_stat1);
  put_i8(o + lu_off::new_stat2, w.new_stat2);
  put_i8(o + lu_off::new_stat3, w.new_stat3);
}

LORD_USER_REC decode_warrior(const uint8_t* in) {
  LORD_USER_REC w;
  w.lnames = get_i8(in + lu_off::lnames);
  get_chars(in + lu_off::names, w.names);
  w.lreal_names = get_i8(in + lu_off::lreal_names);
  get_chars(in + lu_off::real_names, w.real_names);
  w.hit_points = get_i16(in + lu_off::hit_points);
  w.bad = get_i16(in + lu_off::bad);
  w.rate = get_i16(in + lu_off::rate);
  w.hit_max = get_i16(in + lu_off::hit_max);
  w.weapon_num = get_i16(in + lu_off::weapon_num);
  w.lweapon = get_i8(in + lu_off::lweapon);
  get_chars(in + lu_off::weapon, w.weapon);
  w.seen_master = get_i16(in + lu_off::seen_master);
  w.fights_left = get_i16(in + lu_off::fights_left);
  w.human_left = get_i16(in + lu_off::human_left);
  w.gold = get_i32(in + lu_off::gold);
  w.bank = get_i32(in + lu_off::bank);
  w.def = get_i16(in + lu_off::def);
  w.strength = get_i16(in + lu_off::strength);
  w.charm = get_i16(in + lu_off::charm);
  w.seen_dragon = get_i16(in + lu_off::seen_dragon);
  w.seen_violet = get_i16(in + lu_off::seen_violet);
  w.level = get_i16(in + lu_off::level);
  w.time = get_u16(in + lu_off::time);
  w.larm = get_i8(in + lu_off::larm);
  get_chars(in + lu_off::arm, w.arm);
  w.arm_num = get_i16(in + lu_off::arm_num);
  w.dead = get_i8(in + lu_off::dead);
  w.inn = get_i8(in + lu_off::inn);
  w.gem = get_i16(in + lu_off::gem);
  w.exp = get_i32(in + lu_off::exp);
  w.sex = get_i8(in + lu_off::sex);
  w.seen_bard = get_i8(in + lu_off::seen_bard);
  w.last_alive_time = get_i16(in + lu_off::last_alive_time);
  w.lays = get_i16(in + lu_off::lays);
  w.why = get_i16(in + lu_off::why);
  w.on_now = in[lu_off::on_now];
  w.m_time = get_i16(in + lu_off::m_time);
  w.ltime_on = get_i8(in + lu_off::ltime_on);
  get_chars(in + lu_off::time_on, w.time_on);
  w.mclass = get_i8(in + lu_off::mclass);
  w.extra = get_i16(in + lu_off::extra);
  w.llove = get_i8(in + lu_off::llove);
  get_chars(in + lu_off::love, w.love);
  w.married = get_i16(in + lu_off::married);
  w.kids = get_i16(in + lu_off::kids);
  w.king = get_i16(in + lu_off::king);
  w.skillw = get_i8(in + lu_off::skillw);
  w.skillm = get_i8(in + lu_off::skillm);
  w.skillt = get_i8(in + lu_off::skillt);
  w.levelw = get_i8(in + lu_off::levelw);
  w.levelm = get_i8(in + lu_off::levelm);
  w.levelt = get_i8(in + lu_off::levelt);
  w.inn_random = in[lu_off::inn_random];
  w.married_to = get_i16(in + lu_off::married_to);
  w.v1 = get_i32(in + lu_off::v1);
  w.v2 = get_i16(in + lu_off::v2);
  w.v3 = get_i16(in + lu_off::v3);
  w.v4 = in[lu_off::v4];
  w.v5 = get_i8(in + lu_off::v5);
  w.new_stat1 = get_i8(in + lu_off::new_stat1);
  w.new_stat2 = get_i8(in + lu_off::new_stat2);
  w.new_stat3 = get_i8(in + lu_off::new_stat3);
  return w;
}

std::string name_of(const LORD_USER_REC& w) { return prefixed_text(w.lnames, w.names); }
std::string real_name_of(const LORD_USER_REC& w) {
  return prefixed_text(w.lreal_names, w.real_names);
}

std::string player_file() { return dir_file(config.lord_dir, "PLAYER.DAT"); }

int32_t record_count_of(int64_t file_length) {
  if (file_length < 0) return -1;
  const int64_t n = file_length / static_cast<int64_t>(lord_user_size) +
                    (file_length % static_cast<int64_t>(lord_user_size) != 0 ? 1 : 0);
  return static_cast<int32_t>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
}

rec_read read_record(const pf::file& f, uint32_t n, LORD_USER_REC& w) {
  if (n > std::numeric_limits<uint32_t>::max() / lord_user_size - 1) return rec_read::end;
  uint8_t buf[lord_user_size] = {};
  const int64_t got = f.read_at(n * static_cast<uint32_t>(lord_user_size), buf, sizeof buf);
  if (got < 0) return rec_read::error;
  if (got == 0) return rec_read::end;
  w = decode_warrior(buf);
  return rec_read::record;
}

// Reads the record at n * 236 (n >= 0) into warrior. -1, with warrior
// untouched, when the file does not open or not one byte of the record is
// there; either is a failed read (data/report.h), as the record was needed.
int16_t read_warrior_locked(int16_t cur_rec_num) {
  if (cur_rec_num < 0) return -1;
  const std::string path = player_file();
  auto f = pf::open_file(path, pf::open_mode::read);
  if (!f) {
    read_failed(path, errno);
    return -1;
  }
  switch (read_record(*f, static_cast<uint32_t>(cur_rec_num), warrior)) {
    case rec_read::record: return 0;
    case rec_read::end: read_failed(path, "the player's record is not in the file"); break;
    case rec_read::error: read_failed(path, errno); break;
  }
  return -1;
}

// Writes warrior over the record at n * 236, cut at the file's end, so the
// file never grows. False when the file does not open, the record lies
// wholly past the end, n is negative or the write fails.
// A write that does not happen is a failed write (data/report.h).
bool write_warrior_locked(int16_t cur_rec_num) {
  if (cur_rec_num < 0) return false;
  const std::string path = player_file();
  auto f = pf::open_file(path, pf::open_mode::read_write);
  if (!f) {
    write_failed(path, errno);
    return false;
  }
  const int64_t length = f->length();
  const uint32_t offset = static_cast<uint32_t>(cur_rec_num) * lord_user_size;
  if (length < 0 || static_cast<int64_t>(offset) >= length) {
    write_failed(path, "the player's record is no longer in the file");
    return false;
  }
  const size_t n = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(lord_user_size), length - offset));
  uint8_t buf[lord_user_size];
  encode_warrior(warrior, buf);
  if (f->write_at(offset, buf, n)) return true;
  write_failed(path, errno);
  return false;
}

int16_t get_warrior(int16_t cur_rec_num) {
  if (cur_rec_num < 0) return -1;
  const std::string path = player_file();
  const file_lock hold(path);
  if (!hold.held()) return -1;
  return read_warrior_locked(cur_rec_num);
}

bool update_warrior(int16_t cur_rec_num) {
  if (cur_rec_num < 0) return false;
  const std::string path = player_file();
  const file_lock hold(path);
  return hold.held() && write_warrior_locked(cur_rec_num);
}

}  // namespace orph
