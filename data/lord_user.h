// LORD's PLAYER.DAT: 236-byte LORD_USER_REC records, record n at n * 236.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace orph {

constexpr size_t lord_user_size = 236;

// Byte offset of every field in the record image.
namespace lu_off {
constexpr size_t lnames = 0;
constexpr size_t names = 1;
constexpr size_t lreal_names = 21;
constexpr size_t real_names = 22;
constexpr size_t hit_points = 72;
constexpr size_t bad = 74;
constexpr size_t rate = 76;
constexpr size_t hit_max = 78;
constexpr size_t weapon_num = 80;
constexpr size_t lweapon = 82;
constexpr size_t weapon = 83;
constexpr size_t seen_master = 103;
constexpr size_t fights_left = 105;
constexpr size_t human_left = 107;
constexpr size_t gold = 109;
constexpr size_t bank = 113;
constexpr size_t def = 117;
constexpr size_t strength = 119;
constexpr size_t charm = 121;
constexpr size_t seen_dragon = 123;
constexpr size_t seen_violet = 125;
constexpr size_t level = 127;
constexpr size_t time = 129;
constexpr size_t larm = 131;
constexpr size_t arm = 132;
constexpr size_t arm_num = 152;
constexpr size_t dead = 154;
constexpr size_t inn = 155;
constexpr size_t gem = 156;
constexpr size_t exp = 158;
constexpr size_t sex = 162;
constexpr size_t seen_bard = 163;
constexpr size_t last_alive_time = 164;
constexpr size_t lays = 166;
constexpr size_t why = 168;
constexpr size_t on_now = 170;
constexpr size_t m_time = 171;
constexpr size_t ltime_on = 173;
constexpr size_t time_on = 174;
constexpr size_t mclass = 179;
constexpr size_t extra = 180;
constexpr size_t llove = 182;
constexpr size_t love = 183;
constexpr size_t married = 208;
constexpr size_t kids = 210;
constexpr size_t king = 212;
constexpr size_t skillw = 214;
constexpr size_t skillm = 215;
constexpr size_t skillt = 216;
constexpr size_t levelw = 217;
constexpr size_t levelm = 218;
constexpr size_t levelt = 219;
constexpr size_t inn_random = 220;
constexpr size_t married_to = 221;
constexpr size_t v1 = 223;
constexpr size_t v2 = 227;
constexpr size_t v3 = 229;
constexpr size_t v4 = 231;
constexpr size_t v5 = 232;
constexpr size_t new_stat1 = 233;
constexpr size_t new_stat2 = 234;
constexpr size_t new_stat3 = 235;
}  // namespace lu_off
static_assert(lu_off::new_stat3 + 1 == lord_user_size);

// Every field of the record, in the order of lu_off. Every byte of the 236
// belongs to exactly one field, so decode followed by encode gives back the
// image.
struct LORD_USER_REC {
  int8_t lnames = 0;
  std::array<char, 20> names{};
  int8_t lreal_names = 0;
  std::array<char, 50> real_names{};
  int16_t hit_points = 0;
  int16_t bad = 0;
  int16_t rate = 0;
  int16_t hit_max = 0;
  int16_t weapon_num = 0;
  int8_t lweapon = 0;
  std::array<char, 20> weapon{};
  int16_t seen_master = 0;
  int16_t fights_left = 0;
  int16_t human_left = 0;
  int32_t gold = 0;
  int32_t bank = 0;
  int16_t def = 0;
  int16_t strength = 0;
  int16_t charm = 0;
  int16_t seen_dragon = 0;
  int16_t seen_violet = 0;
  int16_t level = 0;
  uint16_t time = 0;
  int8_t larm = 0;
  std::array<char, 20> arm{};
  int16_t arm_num = 0;
  int8_t dead = 0;
  int8_t inn = 0;
  int16_t gem = 0;
  int32_t exp = 0;
  int8_t sex = 0;
  int8_t seen_bard = 0;
  int16_t last_alive_time = 0;
  int16_t lays = 0;
  int16_t why = 0;
  uint8_t on_now = 0;
  int16_t m_time = 0;
  int8_t ltime_on = 0;
  std::array<char, 5> time_on{};
  int8_t mclass = 0;
  int16_t extra = 0;
  int8_t llove = 0;
  std::array<char, 25> love{};
  int16_t married = 0;
  int16_t kids = 0;
  int16_t king = 0;
  int8_t skillw = 0;
  int8_t skillm = 0;
  int8_t skillt = 0;
  int8_t levelw = 0;
  int8_t levelm = 0;
  int8_t levelt = 0;
  uint8_t inn_random = 0;
  int16_t married_to = 0;
  int32_t v1 = 0;
  int16_t v2 = 0;
  int16_t v3 = 0;
  uint8_t v4 = 0;
  int8_t v5 = 0;
  int8_t new_stat1 = 0;
  int8_t new_stat2 = 0;
  int8_t new_stat3 = 0;
};


void encode_warrior(const LORD_USER_REC& w, uint8_t* out /* lord_user_size */);
LORD_USER_REC decode_warrior(const uint8_t* in /* lord_user_size */);

// The name as the record holds it: the first lnames characters of names,
// the length clamped to 0..20.
std::string name_of(const LORD_USER_REC& w);
// The player's name as the screen, the logs and the letters show it: name_of
// with its control bytes as '?' (platform/base/shown.h), so that a name
// another program wrote cannot drive the sysop's terminal. The record
// itself keeps its bytes.
std::string shown_name(const LORD_USER_REC& w);

// The highest record number that is still a player number (16 bits).
constexpr int32_t last_player_number = 32767;

// Number of records: the length / 236, a trailing partial record counted.
// -1 when the file cannot be opened.
int32_t record_count_of(int64_t file_length);

// What a record read came to.
enum class rec_read {
  record,  // w holds the record
  end,     // not one byte of it is there (or its offset passes 32 bits)
  error,   // the system failed the read, errno kept; w untouched
};

// Reads record n of an open PLAYER.DAT into w. The bytes of a trailing
// partial record that the file lacks read as 0; w is untouched unless the
// record was read.
rec_read read_record(const pf::file& f, uint32_t n, LORD_USER_REC& w);

// A record of a block and its number.
struct numbered_record {
  int32_t r = 0;
  LORD_USER_REC w;
};
// A record whose read failed, with the read's errno.
struct record_fault {
  int32_t r = 0;
  int error = 0;
};
// A block of records read from an open PLAYER.DAT, in order.
struct player_block {
  std::vector<numbered_record> records;
  std::vector<record_fault> faults;  // the reads that failed, left out of records
  bool at_end = false;               // the file ended within the block
  bool gave_up = false;              // max_failed reads in a row failed
  int32_t next = 0;                  // the record after the last one tried
};

// Reads records first.. (at most count) of the open file f. A record whose
// read fails is left out and the read goes on with the next one, up to
// max_failed failed reads in a row, counted in failed_in_a_row across
// blocks (a successful read sets it to 0): then the block ends, given up.
// With until_ms (the monotonic clock's pf::now_ms(); 0: none) the block
// also ends once that time has come, after one record at least.
player_block read_player_block(const pf::file& f, int32_t first, int32_t count,
                               int& failed_in_a_row, int max_failed, int64_t until_ms = 0);

// What a change of one record came to.
enum class rec_change {
  written,    // the changed record is in the file
  unchanged,  // read, and the change asked for no write
  failed,     // see rec_fault
};
enum class rec_fault {
  none,
  not_a_number,  // n is negative
  not_opened,    // the file did not open for reading and writing (error)
  unread,        // the read failed (error)
  gone,          // not one byte of the record is there
  unwritten,     // the write failed (error)
};
struct rec_changed {
  rec_change how = rec_change::failed;
  rec_fault fault = rec_fault::none;
  int error = 0;
  // The record as read and, when written, as changed (cleared when the
  // read did not happen).
  LORD_USER_REC record;
};

// Reads record n of the PLAYER.DAT at path, lets change alter it and, when
// change returns true, writes it back over the record through the same
// open of the file, for a caller that holds the PLAYER.DAT lock across the
// call, so that no other program's change to the record falls between the
// read and the write. The read itself tells how much of the record is
// there: all of it, a last record cut short (its missing bytes read as 0
// and are not written, so the file never grows) or none.
rec_changed change_warrior_locked(const std::string& path, int16_t n,
                                  const std::function<bool(LORD_USER_REC&)>& change);
// The same through an open of PLAYER.DAT for reading and writing that the
// caller made (a block of changes under one hold): never not_opened.
rec_changed change_record_in(const pf::file& f, int16_t n,
                             const std::function<bool(LORD_USER_REC&)>& change);

// Changes records ns[from..] of the open file, in that order, each as
// change_record_in would (change gets the index k in ns), into results[k]:
// a run of records close together in rising order is read in one read and
// written back in one write (the bytes between its records written back as
// they were read, for a caller that holds the PLAYER.DAT lock across the
// call). Runs go on while the monotonic clock is before until_ms (0: no
// limit), one at least: the index after the last record done. A run whose
// read fails is changed a record at a time, so that each record's failure
// is told apart.
size_t change_records_in(const pf::file& f, const std::vector<int16_t>& ns, size_t from,
                         int64_t until_ms,
                         const std::function<bool(size_t, LORD_USER_REC&)>& change,
                         std::vector<rec_changed>& results);

}  // namespace orph
