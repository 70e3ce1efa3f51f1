#include "data/lord_user.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/base/bytes.h"
#include "platform/base/format.h"
#include "platform/base/record.h"
#include "data/config.h"
#include "data/report.h"
#include "platform/file.h"

namespace orph {

LORD_USER_REC warrior;

namespace {

// PLAYER.DAT's record, one row per field in the order of the image.
#define LU(m) fld<&LORD_USER_REC::m>(#m, lu_off::m)
constexpr std::array lord_user_fields{
    LU(lnames),
    LU(names),
    LU(lreal_names),
    LU(real_names),
    LU(hit_points),
    LU(bad),
    LU(rate),
    LU(hit_max),
    LU(weapon_num),
    LU(lweapon),
    LU(weapon),
    LU(seen_master),
    LU(fights_left),
    LU(human_left),
    LU(gold),
    LU(bank),
    LU(def),
    LU(strength),
    LU(charm),
    LU(seen_dragon),
    LU(seen_violet),
    LU(level),
    LU(time),
    LU(larm),
    LU(arm),
    LU(arm_num),
    LU(dead),
    LU(inn),
    LU(gem),
    LU(exp),
    LU(sex),
    LU(seen_bard),
    LU(last_alive_time),
    LU(lays),
    LU(why),
    LU(on_now),
    LU(m_time),
    LU(ltime_on),
    LU(time_on),
    LU(mclass),
    LU(extra),
    LU(llove),
    LU(love),
    LU(married),
    LU(kids),
    LU(king),
    LU(skillw),
    LU(skillm),
    LU(skillt),
    LU(levelw),
    LU(levelm),
    LU(levelt),
    LU(inn_random),
    LU(married_to),
    LU(v1),
    LU(v2),
    LU(v3),
    LU(v4),
    LU(v5),
    LU(new_stat1),
    LU(new_stat2),
    LU(new_stat3),
};
#undef LU
static_assert(tiles(lord_user_fields, lord_user_size));

}  // namespace

void encode_warrior(const LORD_USER_REC& w, uint8_t* o) { encode_fields<lord_user_fields>(w, o); }

LORD_USER_REC decode_warrior(const uint8_t* in) {
  LORD_USER_REC w;
  decode_fields<lord_user_fields>(w, in);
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

// One open for reading and writing: a directory fails it by itself
// (EISDIR), and no length is asked, since the read says how much is there.
rec_change change_warrior_locked(int16_t n, const std::function<bool(LORD_USER_REC&)>& change) {
  const std::string path = player_file();
  if (n < 0) {
    read_failed(path, str_printf("record %d is not a record number", n));
    return rec_change::failed;
  }
  auto f = pf::open_file(path, pf::open_mode::read_write);
  if (!f) {
    read_failed(path, errno);
    return rec_change::failed;
  }
  const uint32_t offset = static_cast<uint32_t>(n) * lord_user_size;
  uint8_t buf[lord_user_size] = {};
  const int64_t got = f->read_at(offset, buf, sizeof buf);
  if (got < 0) {
    read_failed(path, errno);
    return rec_change::failed;
  }
  if (got == 0) {
    read_failed(path, str_printf("record %d is no longer in the file", n));
    return rec_change::failed;
  }
  warrior = decode_warrior(buf);
  if (!change(warrior)) return rec_change::unchanged;
  encode_warrior(warrior, buf);
  if (f->write_at(offset, buf, static_cast<size_t>(got))) return rec_change::written;
  write_failed(path, errno);
  return rec_change::failed;
}

}  // namespace orph
