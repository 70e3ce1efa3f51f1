#include "data/lord_user.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/base/bytes.h"
#include "platform/base/record.h"
#include "platform/base/shown.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace orph {

namespace {

// PLAYER.DAT's record, one field after the other in the order of the
// image: the table of rows (names, offsets, widths) and the codecs below
// are both made from this list.
#define LORD_USER_FIELDS(X) X(lnames) X(names) X(lreal_names) X(real_names) X(hit_points) \
    X(bad) X(rate) X(hit_max) X(weapon_num) X(lweapon) X(weapon) X(seen_master) X(fights_left) \
    X(human_left) X(gold) X(bank) X(def) X(strength) X(charm) X(seen_dragon) X(seen_violet) \
    X(level) X(time) X(larm) X(arm) X(arm_num) X(dead) X(inn) X(gem) X(exp) X(sex) X(seen_bard) \
    X(last_alive_time) X(lays) X(why) X(on_now) X(m_time) X(ltime_on) X(time_on) X(mclass) \
    X(extra) X(llove) X(love) X(married) X(kids) X(king) X(skillw) X(skillm) X(skillt) X(levelw) \
    X(levelm) X(levelt) X(inn_random) X(married_to) X(v1) X(v2) X(v3) X(v4) X(v5) X(new_stat1) \
    X(new_stat2) X(new_stat3)

#define LU(m) fld<&LORD_USER_REC::m>(#m, lu_off::m),
constexpr std::array lord_user_fields{LORD_USER_FIELDS(LU)};
#undef LU
static_assert(tiles(lord_user_fields, lord_user_size));

}  // namespace

// The codecs copy field by field with the copy of each written out, not
// through the table's routine per row: PLAYER.DAT is read whole twice a
// night, a record at a time.
void encode_warrior(const LORD_USER_REC& w, uint8_t* o) {
#define PUT(m) record_detail::put_member<&LORD_USER_REC::m>(w, o + lu_off::m);
  LORD_USER_FIELDS(PUT)
#undef PUT
}

LORD_USER_REC decode_warrior(const uint8_t* in) {
  LORD_USER_REC w;
#define GET(m) record_detail::get_member<&LORD_USER_REC::m>(w, in + lu_off::m);
  LORD_USER_FIELDS(GET)
#undef GET
  return w;
}

std::string name_of(const LORD_USER_REC& w) { return prefixed_text(w.lnames, w.names); }
std::string shown_name(const LORD_USER_REC& w) { return shown_text(name_of(w)); }

int32_t record_count_of(int64_t file_length) {
  if (file_length < 0) return -1;
  const int64_t n = file_length / static_cast<int64_t>(lord_user_size) +
                    (file_length % static_cast<int64_t>(lord_user_size) != 0 ? 1 : 0);
  return static_cast<int32_t>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
}

rec_read read_record(const pf::file& f, uint32_t n, LORD_USER_REC& w) {
  if (n > std::numeric_limits<uint32_t>::max() / lord_user_size - 1) return rec_read::end;
  uint8_t buf[lord_user_size];
  const int64_t got = f.read_at(n * static_cast<uint32_t>(lord_user_size), buf, sizeof buf);
  if (got < 0) return rec_read::error;
  if (got == 0) return rec_read::end;
  // A record cut short by the file's end reads as zeros past it.
  const auto whole = static_cast<size_t>(got);
  if (whole < sizeof buf) std::memset(buf + whole, 0, sizeof buf - whole);
  w = decode_warrior(buf);
  return rec_read::record;
}

player_block read_player_block(const pf::file& f, int32_t first, int32_t count,
                               int& failed_in_a_row, int max_failed, int64_t until_ms) {
  // The clock is looked at every so many records: a read of a record from
  // the block kept in memory costs far less than asking the time.
  constexpr int32_t clock_every = 64;
  player_block block;
  block.records.reserve(static_cast<size_t>(std::max(count, 0)));
  block.next = first;
  LORD_USER_REC w;
  for (int32_t r = first; r < first + count; block.next = ++r) {
    if (until_ms > 0 && r > first && (r - first) % clock_every == 0 && pf::now_ms() >= until_ms)
      break;
    const rec_read got = read_record(f, static_cast<uint32_t>(r), w);
    if (got == rec_read::end) {
      block.at_end = true;
      break;
    }
    if (got == rec_read::error) {
      block.faults.push_back({r, errno});
      if (++failed_in_a_row >= max_failed) {
        block.gave_up = true;
        block.next = r + 1;
        break;
      }
      continue;
    }
    failed_in_a_row = 0;
    block.records.push_back({r, w});
  }
  return block;
}

namespace {

rec_changed failed_change(rec_fault why, int err) {
  rec_changed out;
  out.how = rec_change::failed;
  out.fault = why;
  out.error = err;
  return out;
}

}  // namespace

// No length is asked: the read says how much of the record is there.
rec_changed change_record_in(const pf::file& f, int16_t n,
                             const std::function<bool(LORD_USER_REC&)>& change) {
  if (n < 0) return failed_change(rec_fault::not_a_number, 0);
  const uint32_t offset = static_cast<uint32_t>(n) * lord_user_size;
  uint8_t buf[lord_user_size] = {};
  const int64_t got = f.read_at(offset, buf, sizeof buf);
  if (got < 0) return failed_change(rec_fault::unread, errno);
  if (got == 0) return failed_change(rec_fault::gone, 0);
  rec_changed out;
  out.record = decode_warrior(buf);
  if (!change(out.record)) {
    out.how = rec_change::unchanged;
    return out;
  }
  encode_warrior(out.record, buf);
  if (!f.write_at(offset, buf, static_cast<size_t>(got))) {
    const int err = errno;
    rec_changed failed = failed_change(rec_fault::unwritten, err);
    failed.record = out.record;
    return failed;
  }
  out.how = rec_change::written;
  return out;
}

namespace {

// The most records a run spans: a run is read and written whole, the
// records between the ones it changes among it.
constexpr int32_t run_span = 64;

// The end (exclusive) of the run of ns that starts at k: rising record
// numbers, none negative, within run_span of the first.
size_t run_end(const std::vector<int16_t>& ns, size_t k) {
  if (ns[k] < 0) return k + 1;
  size_t j = k + 1;
  while (j < ns.size() && ns[j] > ns[j - 1] && ns[j] - ns[k] < run_span) ++j;
  return j;
}

}  // namespace

size_t change_records_in(const pf::file& f, const std::vector<int16_t>& ns, size_t from,
                         int64_t until_ms,
                         const std::function<bool(size_t, LORD_USER_REC&)>& change,
                         std::vector<rec_changed>& results) {
  if (results.size() < ns.size()) results.resize(ns.size());
  size_t k = from;
  uint8_t buf[run_span * lord_user_size];
  while (k < ns.size() && (k == from || until_ms <= 0 || pf::now_ms() < until_ms)) {
    const size_t end = run_end(ns, k);
    const auto one_at_a_time = [&] {
      for (size_t j = k; j < end; ++j)
        results[j] = change_record_in(f, ns[j], [&](LORD_USER_REC& w) { return change(j, w); });
    };
    if (ns[k] < 0 || end == k + 1) {
      one_at_a_time();
      k = end;
      continue;
    }
    const uint32_t base = static_cast<uint32_t>(ns[k]) * lord_user_size;
    const size_t span = static_cast<size_t>(ns[end - 1] - ns[k] + 1) * lord_user_size;
    const int64_t got = f.read_at(base, buf, span);
    if (got < 0) {
      one_at_a_time();
      k = end;
      continue;
    }
    const size_t have = static_cast<size_t>(got);
    size_t dirty_end = 0;
    for (size_t j = k; j < end; ++j) {
      rec_changed& out = results[j];
      out = rec_changed{};
      const size_t at = static_cast<size_t>(ns[j] - ns[k]) * lord_user_size;
      if (at >= have) {
        out.fault = rec_fault::gone;
        continue;
      }
      // A record cut short by the file's end reads as zeros past it, and
      // only the bytes the file has are written back.
      uint8_t rec[lord_user_size] = {};
      std::memcpy(rec, buf + at, std::min(lord_user_size, have - at));
      out.record = decode_warrior(rec);
      if (!change(j, out.record)) {
        out.how = rec_change::unchanged;
        continue;
      }
      encode_warrior(out.record, rec);
      std::memcpy(buf + at, rec, std::min(lord_user_size, have - at));
      out.how = rec_change::written;
      dirty_end = std::min(have, at + lord_user_size);
    }
    if (dirty_end > 0 && !f.write_at(base, buf, dirty_end)) {
      const int err = errno;
      for (size_t j = k; j < end; ++j) {
        if (results[j].how != rec_change::written) continue;
        results[j].how = rec_change::failed;
        results[j].fault = rec_fault::unwritten;
        results[j].error = err;
      }
    }
    k = end;
  }
  return k;
}

// One open for reading and writing: a directory fails it by itself
// (EISDIR).
rec_changed change_warrior_locked(const std::string& path, int16_t n,
                                  const std::function<bool(LORD_USER_REC&)>& change) {
  if (n < 0) return failed_change(rec_fault::not_a_number, 0);
  auto f = pf::open_file(path, pf::open_mode::read_write);
  if (!f) return failed_change(rec_fault::not_opened, errno);
  return change_record_in(*f, n, change);
}

}  // namespace orph
