#include "data/lord_user.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/base/bytes.h"
#include "data/config.h"
#include "data/lock.h"
#include "platform/file.h"

namespace orph {

LORD_USER_REC warrior;

namespace {

// The first len characters of a text area, len clamped to 0..N.
template <size_t N>
std::string prefix_text(int len, const std::array<char, N>& a) {
  size_t n = len <= 0 ? 0 : std::min(static_cast<size_t>(len), N);
  return std::string(a.data(), n);
}

}  // namespace

void encode_warrior(const LORD_USER_REC& w, uint8_t* o) {
  put_i8(o + 0, w.lnames);
  put_chars(o + 1, w.names);
  put_i8(o + 21, w.lreal_names);
  put_chars(o + 22, w.real_names);
  put_i16(o + 72, w.hit_points);
  put_i16(o + 74, w.bad);
  put_i16(o + 76, w.rate);
  put_i16(o + 78, w.hit_max);
  put_i16(o + 80, w.weapon_num);
  put_i8(o + 82, w.lweapon);
  put_chars(o + 83, w.weapon);
  put_i16(o + 103, w.seen_master);
  put_i16(o + 105, w.fights_left);
  put_i16(o + 107, w.human_left);
  put_i32(o + 109, w.gold);
  put_i32(o + 113, w.bank);
  put_i16(o + 117, w.def);
  put_i16(o + 119, w.strength);
  put_i16(o + 121, w.charm);
  put_i16(o + 123, w.seen_dragon);
  put_i16(o + 125, w.seen_violet);
  put_i16(o + 127, w.level);
  put_u16(o + 129, w.time);
  put_i8(o + 131, w.larm);
  put_chars(o + 132, w.arm);
  put_i16(o + 152, w.arm_num);
  put_i8(o + 154, w.dead);
  put_i8(o + 155, w.inn);
  put_i16(o + 156, w.gem);
  put_i32(o + 158, w.exp);
  put_i8(o + 162, w.sex);
  put_i8(o + 163, w.seen_bard);
  put_i16(o + 164, w.last_alive_time);
  put_i16(o + 166, w.lays);
  put_i16(o + 168, w.why);
  o[170] = w.on_now;
  put_i16(o + 171, w.m_time);
  put_i8(o + 173, w.ltime_on);
  put_chars(o + 174, w.time_on);
  put_i8(o + 179, w.mclass);
  put_i16(o + 180, w.extra);
  put_i8(o + 182, w.llove);
  put_chars(o + 183, w.love);
  put_i16(o + 208, w.married);
  put_i16(o + 210, w.kids);
  put_i16(o + 212, w.king);
  put_i8(o + 214, w.skillw);
  put_i8(o + 215, w.skillm);
  put_i8(o + 216, w.skillt);
  put_i8(o + 217, w.levelw);
  put_i8(o + 218, w.levelm);
  put_i8(o + 219, w.levelt);
  o[220] = w.inn_random;
  put_i16(o + 221, w.married_to);
  put_i32(o + 223, w.v1);
  put_i16(o + 227, w.v2);
  put_i16(o + 229, w.v3);
  o[231] = w.v4;
  put_i8(o + 232, w.v5);
  put_i8(o + 233, w.new_stat1);
  put_i8(o + 234, w.new_stat2);
  put_i8(o + 235, w.new_stat3);
}

LORD_USER_REC decode_warrior(const uint8_t* in) {
  LORD_USER_REC w;
  w.lnames = get_i8(in + 0);
  get_chars(in + 1, w.names);
  w.lreal_names = get_i8(in + 21);
  get_chars(in + 22, w.real_names);
  w.hit_points = get_i16(in + 72);
  w.bad = get_i16(in + 74);
  w.rate = get_i16(in + 76);
  w.hit_max = get_i16(in + 78);
  w.weapon_num = get_i16(in + 80);
  w.lweapon = get_i8(in + 82);
  get_chars(in + 83, w.weapon);
  w.seen_master = get_i16(in + 103);
  w.fights_left = get_i16(in + 105);
  w.human_left = get_i16(in + 107);
  w.gold = get_i32(in + 109);
  w.bank = get_i32(in + 113);
  w.def = get_i16(in + 117);
  w.strength = get_i16(in + 119);
  w.charm = get_i16(in + 121);
  w.seen_dragon = get_i16(in + 123);
  w.seen_violet = get_i16(in + 125);
  w.level = get_i16(in + 127);
  w.time = get_u16(in + 129);
  w.larm = get_i8(in + 131);
  get_chars(in + 132, w.arm);
  w.arm_num = get_i16(in + 152);
  w.dead = get_i8(in + 154);
  w.inn = get_i8(in + 155);
  w.gem = get_i16(in + 156);
  w.exp = get_i32(in + 158);
  w.sex = get_i8(in + 162);
  w.seen_bard = get_i8(in + 163);
  w.last_alive_time = get_i16(in + 164);
  w.lays = get_i16(in + 166);
  w.why = get_i16(in + 168);
  w.on_now = in[170];
  w.m_time = get_i16(in + 171);
  w.ltime_on = get_i8(in + 173);
  get_chars(in + 174, w.time_on);
  w.mclass = get_i8(in + 179);
  w.extra = get_i16(in + 180);
  w.llove = get_i8(in + 182);
  get_chars(in + 183, w.love);
  w.married = get_i16(in + 208);
  w.kids = get_i16(in + 210);
  w.king = get_i16(in + 212);
  w.skillw = get_i8(in + 214);
  w.skillm = get_i8(in + 215);
  w.skillt = get_i8(in + 216);
  w.levelw = get_i8(in + 217);
  w.levelm = get_i8(in + 218);
  w.levelt = get_i8(in + 219);
  w.inn_random = in[220];
  w.married_to = get_i16(in + 221);
  w.v1 = get_i32(in + 223);
  w.v2 = get_i16(in + 227);
  w.v3 = get_i16(in + 229);
  w.v4 = in[231];
  w.v5 = get_i8(in + 232);
  w.new_stat1 = get_i8(in + 233);
  w.new_stat2 = get_i8(in + 234);
  w.new_stat3 = get_i8(in + 235);
  return w;
}

std::string name_of(const LORD_USER_REC& w) { return prefix_text(w.lnames, w.names); }
std::string real_name_of(const LORD_USER_REC& w) {
  return prefix_text(w.lreal_names, w.real_names);
}

std::string player_file() { return dir_file(config.lord_dir, "PLAYER.DAT"); }

int32_t record_count_of(int64_t file_length) {
  if (file_length < 0) return -1;
  const int64_t n = file_length / static_cast<int64_t>(lord_user_size) +
                    (file_length % static_cast<int64_t>(lord_user_size) != 0 ? 1 : 0);
  return static_cast<int32_t>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
}

bool read_record(const pf::file& f, uint32_t n, LORD_USER_REC& w) {
  if (n > std::numeric_limits<uint32_t>::max() / lord_user_size - 1) return false;
  uint8_t buf[lord_user_size] = {};
  if (f.read_at(n * static_cast<uint32_t>(lord_user_size), buf, sizeof buf) == 0) return false;
  w = decode_warrior(buf);
  return true;
}

// Reads the record at n * 236 (n >= 0) into warrior. -1, with warrior
// untouched, when the file does not open or not one byte of the record is
// there.
int16_t read_warrior_locked(int16_t cur_rec_num) {
  if (cur_rec_num < 0) return -1;
  auto f = pf::open_file(player_file(), pf::open_mode::read);
  if (!f) return -1;
  return read_record(*f, static_cast<uint32_t>(cur_rec_num), warrior) ? 0 : -1;
}

// Writes warrior over the record at n * 236, cut at the file's end, so the
// file never grows. False when the file does not open, the record lies
// wholly past the end, n is negative or the write fails.
bool write_warrior_locked(int16_t cur_rec_num) {
  if (cur_rec_num < 0) return false;
  auto f = pf::open_file(player_file(), pf::open_mode::read_write);
  if (!f) return false;
  const int64_t length = f->length();
  const uint32_t offset = static_cast<uint32_t>(cur_rec_num) * lord_user_size;
  if (length < 0 || static_cast<int64_t>(offset) >= length) return false;
  const size_t n = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(lord_user_size), length - offset));
  uint8_t buf[lord_user_size];
  encode_warrior(warrior, buf);
  return f->write_at(offset, buf, n);
}

int16_t get_warrior(int16_t cur_rec_num) {
  if (cur_rec_num < 0) return -1;
  const std::string path = player_file();
  get_access_hard(path);
  const int16_t r = read_warrior_locked(cur_rec_num);
  unlock_file(path);
  return r;
}

bool update_warrior(int16_t cur_rec_num) {
  if (cur_rec_num < 0) return false;
  const std::string path = player_file();
  get_access_hard(path);
  const bool ok = write_warrior_locked(cur_rec_num);
  unlock_file(path);
  return ok;
}

}  // namespace orph
